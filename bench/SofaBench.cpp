#include "engine/SofaLoaderThread.h"
#include "engine/SofaLookup.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
    const char* const kemar = "/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa";

    /** A set opened at 48 kHz with arrays for one lookup's answer; the benchmark is skipped
        when the file is missing. */
    struct LookupTarget
    {
        LookupTarget (benchmark::State& state, const juce::String& path)
            : result (openSofaFile (path, { 48000.0, false, 0.5f, 0.01f })),
              left ((size_t) juce::jmax (0, result.filterLength)),
              right (left.size())
        {
            if (result.dataSet == nullptr)
                state.SkipWithError ((path + " missing").toRawUTF8());
        }

        bool isOpen() const { return result.dataSet != nullptr; }

        SofaLoadResult result;
        std::vector<float> left, right;
        float delayLeft = 0.0f, delayRight = 0.0f;
    };

    // Opening, checking, resampling and building the lookup tables: what a loader thread does.
    void openKemar (benchmark::State& state)
    {
        const SofaOpenSettings settings { (double) state.range (0), false, 0.5f, 0.01f };
        for (auto _ : state)
        {
            auto result = openSofaFile (kemar, settings);
            if (result.dataSet == nullptr)
                state.SkipWithError ("KEMAR set missing");
            benchmark::DoNotOptimize (result.filterLength);
        }
    }

    // One lookup at a new position each time, with and without interpolation.
    void lookUpKemar (benchmark::State& state)
    {
        LookupTarget set (state, kemar);
        if (! set.isOpen())
            return;

        const bool interpolate = state.range (0) != 0;
        float azimuth = 0.0f;

        for (auto _ : state)
        {
            azimuth += 0.013f;
            const auto x = 1.4f * std::cos (azimuth), y = 1.4f * std::sin (azimuth);
            if (interpolate)
                mysofa_getfilter_float (set.result.dataSet.get(), x, y, 0.2f, set.left.data(), set.right.data(), &set.delayLeft, &set.delayRight);
            else
                mysofa_getfilter_float_nointerp (set.result.dataSet.get(), x, y, 0.2f, set.left.data(), set.right.data(), &set.delayLeft, &set.delayRight);
            benchmark::DoNotOptimize (set.left.data());
        }
    }
}

namespace
{
    const char* const rooms[] = { "room_booth.sofa", "room_mixing_room.sofa", "room_studio.sofa" };

    // A shipped room at a host rate: read, resampled where the rate differs from the file's
    // 48 kHz, lookup tables built. Each must stay well under a second.
    void openRoom (benchmark::State& state)
    {
        const auto path = juce::String (ZENTROVA_RESOURCE_FOLDER) + "/" + rooms[state.range (0)];
        const SofaOpenSettings settings { (double) state.range (1), false, 0.5f, 0.01f };

        for (auto _ : state)
        {
            auto result = openSofaFile (path, settings);
            if (result.dataSet == nullptr)
                state.SkipWithError ("room file missing");
            benchmark::DoNotOptimize (result.filterLength);
        }

        state.SetLabel (rooms[state.range (0)]);
    }

    // What the room reverb asks for at every degree a source moves, from the shipped studio
    // room, whose left receiver holds nine channels' responses: libmysofa's lookup of both
    // whole receivers (argument 0), or the left receiver's first 1, 3, 4 or 9 channels.
    void lookUpRoom (benchmark::State& state)
    {
        LookupTarget room (state, juce::String (ZENTROVA_RESOURCE_FOLDER) + "/" + rooms[2]);
        if (! room.isOpen())
            return;

        float azimuth = 0.0f;
        const auto channels = (int) state.range (0);
        const auto leftSamples = channels * (room.result.filterLength / 9);

        for (auto _ : state)
        {
            azimuth += 0.0175f;
            const auto x = std::cos (azimuth), y = std::sin (azimuth);
            if (channels == 0)
                mysofa_getfilter_float (room.result.dataSet.get(), x, y, 0.0f, room.left.data(), room.right.data(), &room.delayLeft, &room.delayRight);
            else
                lookUpLeftResponse (*room.result.dataSet, x, y, 0.0f, true, leftSamples, room.left.data(), room.delayLeft, room.delayRight);
            benchmark::DoNotOptimize (room.left.data());
        }
    }
}

BENCHMARK (openRoom)->ArgsProduct ({ { 0, 1, 2 }, { 44100, 48000, 88200, 96000 } })->Unit (benchmark::kMillisecond)->Iterations (3);
BENCHMARK (openKemar)->Arg (44100)->Arg (48000)->Arg (96000)->Unit (benchmark::kMillisecond);
BENCHMARK (lookUpKemar)->Arg (1)->Arg (0);
BENCHMARK (lookUpRoom)->Arg (0)->Arg (1)->Arg (3)->Arg (4)->Arg (9)->Unit (benchmark::kMicrosecond);
