// How long a change of "HRTF ID", "Room ID" or "Azimuth" takes to reach the ear, at real-time
// pace: two instances, prepared alike at 48 kHz with blocks of 64 samples, play the same steady
// tone on an audio thread of their own while the main thread runs the message loop, as a host
// does. After both have settled, the automation changes one of them between two blocks; the
// first output sample that differs from the unchanged one is the change heard, and the last
// sample that still differs from the tone period before it is the end of the fade.
//
// A Google Benchmark loop repeats a block as fast as it can; this measures elapsed sample time
// at the pace of a sound card instead, so it is a program of its own:
//     switch_latency_bench [runs]
// It prints, for each change, the times of every run in milliseconds and their range.

#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "engine/BackgroundWork.h"

#include <pthread.h>
#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr int blockSize = 64;

    // 375 Hz: one period is 128 samples, two blocks, so a settled output repeats exactly.
    constexpr int tonePeriod = 128;

    // After the loads have settled, the room's tails (up to about two seconds) refill with the
    // tone before the two instances play alike.
    constexpr int warmUpBlocks = (int) (1.5 * sampleRate) / blockSize;
    constexpr int tailBlocks = (int) (3.0 * sampleRate) / blockSize;
    constexpr int settledBlocks = (int) (0.5 * sampleRate) / blockSize;
    constexpr int measuredBlocks = (int) (4.0 * sampleRate) / blockSize;

    // A settled tone repeats to rounding; a change, a fade or a tail still filling leaves more.
    constexpr float differenceThreshold = 1.0e-5f;

    struct Change
    {
        const char* name;
        const char* parameterName;
        float from, to;   // in the parameter's own units
    };

    juce::AudioProcessorParameter* findParameter (PluginProcessor& processor, const juce::String& name)
    {
        for (auto* p : processor.getParameters())
            if (p->getName (64) == name)
                return p;

        return nullptr;
    }

    void setParameter (PluginProcessor& processor, const char* name, float value)
    {
        auto* p = findParameter (processor, name);
        jassert (p != nullptr);
        p->setValueNotifyingHost (p->getValueForText (juce::String (value)));
    }

    struct Instance
    {
        explicit Instance (const Change& change)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (layout);
            setParameter (processor, change.parameterName, change.from);
            processor.prepareToPlay (sampleRate, blockSize);
            recorded.assign ((size_t) (settledBlocks + measuredBlocks) * blockSize, 0.0f);
        }

        void process (const juce::AudioBuffer<float>& input, int recordAt)
        {
            block.makeCopyOf (input, true);
            processor.processBlock (block, midi);

            if (recordAt >= 0)
                for (int i = 0; i < blockSize; ++i)
                    recorded[(size_t) (recordAt + i)] = block.getSample (0, i) + block.getSample (1, i) * 0.5f;
        }

        PluginProcessor processor;
        juce::AudioBuffer<float> block { 2, blockSize };
        juce::MidiBuffer midi;
        std::vector<float> recorded;   // left plus half the right: either channel's change shows
    };

    struct Result
    {
        double heardMs = -1.0, fadeEndMs = -1.0;
        bool equalBefore = true;
        double maxLagMs = 0.0;   // how far the audio thread fell behind a sound card's pace
    };

    Result measure (const Change& change)
    {
        Instance changed (change), unchanged (change);

        std::vector<juce::AudioBuffer<float>> inputs;   // the two blocks of one tone period
        for (int b = 0; b < tonePeriod / blockSize; ++b)
        {
            inputs.emplace_back (2, blockSize);
            for (int i = 0; i < blockSize; ++i)
            {
                const auto s = 0.25f * (float) std::sin (2.0 * juce::MathConstants<double>::pi
                                                         * (double) (b * blockSize + i) / tonePeriod);
                inputs.back().setSample (0, i, s);
                inputs.back().setSample (1, i, s);
            }
        }

        std::atomic<bool> settled { false }, finished { false };
        Result result;

        std::thread audio ([&]
        {
            // As a host's audio thread: scheduled ahead of the builds that load the machine.
            sched_param priority {};
            priority.sched_priority = 10;
            pthread_setschedparam (pthread_self(), SCHED_FIFO, &priority);

            using clock = std::chrono::steady_clock;
            const auto blockDuration = std::chrono::duration_cast<clock::duration> (
                std::chrono::duration<double> (blockSize / sampleRate));
            auto due = clock::now();
            int block = 0;

            auto runBlock = [&] (int recordAt)
            {
                const auto& input = inputs[(size_t) (block++ % (int) inputs.size())];
                changed.process (input, recordAt);
                unchanged.process (input, recordAt);

                due += blockDuration;
                const auto lag = std::chrono::duration<double, std::milli> (clock::now() - due).count();
                result.maxLagMs = std::max (result.maxLagMs, lag);
                std::this_thread::sleep_until (due);
            };

            for (int i = 0; i < warmUpBlocks || ! settled.load(); ++i)
                runBlock (-1);

            for (int i = 0; i < tailBlocks; ++i)
                runBlock (-1);

            for (int i = 0; i < settledBlocks; ++i)
                runBlock (i * blockSize);

            result.maxLagMs = 0.0;

            // The host's automation: delivered on the audio thread between two blocks.
            setParameter (changed.processor, change.parameterName, change.to);

            for (int i = 0; i < measuredBlocks; ++i)
                runBlock ((settledBlocks + i) * blockSize);

            finished = true;
        });

        while (! finished.load())
        {
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);
            settled = settled.load() || isBackgroundWorkSettled();
        }

        audio.join();

        const auto& a = changed.recorded;
        const auto& b = unchanged.recorded;
        const auto changeAt = (size_t) settledBlocks * blockSize;

        for (size_t i = 0; i < changeAt; ++i)
            if (std::abs (a[i] - b[i]) > differenceThreshold)
                result.equalBefore = false;

        for (size_t i = changeAt; i < a.size(); ++i)
        {
            if (std::abs (a[i] - b[i]) > differenceThreshold)
            {
                result.heardMs = 1000.0 * (double) (i - changeAt) / sampleRate;
                break;
            }
        }

        for (size_t i = a.size(); --i >= changeAt;)
        {
            if (std::abs (a[i] - a[i - tonePeriod]) > differenceThreshold)
            {
                // A last difference within the final period means the output never settled.
                if (i + tonePeriod < a.size())
                    result.fadeEndMs = 1000.0 * (double) (i + 1 - changeAt) / sampleRate;
                break;
            }
        }

        return result;
    }

    void printRange (const char* what, std::vector<double> values)
    {
        std::printf ("  %-10s", what);
        for (auto v : values)
            std::printf (" %7.1f", v);

        std::sort (values.begin(), values.end());
        if (! values.empty())
            std::printf ("   range %.1f-%.1f ms", values.front(), values.back());
        std::printf ("\n");
    }
}

int main (int argc, char** argv)
{
    const auto runs = argc > 1 ? std::max (1, std::atoi (argv[1])) : 5;
    const juce::ScopedJuceInitialiser_GUI juce;

    const Change changes[] = {
        { "HRTF ID 1->2", "HRTF ID", 1.0f, 2.0f },
        { "Room ID 2->3", "Room ID", 2.0f, 3.0f },
        { "Azimuth 0->90", "Azimuth", 0.0f, 90.0f },
    };

    for (const auto& change : changes)
    {
        std::vector<double> heard, fadeEnd;
        int unequal = 0, unsettled = 0, unheard = 0;
        double lag = 0.0;

        for (int run = 0; run < runs; ++run)
        {
            const auto r = measure (change);
            unequal += r.equalBefore ? 0 : 1;
            lag = std::max (lag, r.maxLagMs);

            if (r.heardMs < 0.0)
                ++unheard;
            else
                heard.push_back (r.heardMs);

            if (r.fadeEndMs < 0.0)
                ++unsettled;
            else
                fadeEnd.push_back (r.fadeEndMs);
        }

        std::printf ("%s, %d runs (ms after the change):\n", change.name, runs);
        printRange ("heard", heard);
        printRange ("fade end", fadeEnd);

        if (unequal + unsettled + unheard > 0)
            std::printf ("  runs unequal before the change: %d, never heard: %d, never settled: %d\n",
                         unequal, unheard, unsettled);
        std::printf ("  the audio thread fell behind real time by up to %.1f ms after the change\n", lag);
        std::fflush (stdout);
    }

    return 0;
}
