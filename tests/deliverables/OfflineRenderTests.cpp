// Renders through the deliverables as an offline host makes them: no waiting between blocks,
// the offline flag set, the first block right after instantiation, files switched during the
// run (only whole-numbered parameters: the formats carry other values with different rounding).
// Each must give the settled render: the one of a host that waits, before every block,
// until the plug-in's background work has ended, rendered here by a processor of this process.
// (The Unity module, whose interface has no offline mode, renders as in real time: its
// responses fade in after they arrive.)

#include <gtest/gtest.h>

#include "HostRunner.h"
#include "WavIo.h"
#include "core/SettledRender.h"

namespace
{
    struct Offline
    {
        const char* name;
        const char* path;
        float tolerance;
    };

    class OfflineRender : public testing::TestWithParam<Offline>
    {
    protected:
        void TearDown() override { workDir.deleteRecursively(); }

        juce::AudioBuffer<float> render (const juce::String& plugin, const juce::String& name)
        {
            const auto output = workDir.getChildFile (name);
            const auto result = runHost (workDir, { "render", plugin, input.getFullPathName(), output.getFullPathName(),
                                                    "--block", "64", "--set", "HRTF ID=2",
                                                    "--set-at", "0.25:Room ID=1", "--set-at", "0.5:HRTF ID=1" });
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return WavIo::read (output).samples;
        }

        const juce::File workDir = juce::File::createTempFile ("offline-render");
        juce::File input;

        void SetUp() override
        {
            workDir.createDirectory();
            input = workDir.getChildFile ("in.wav");
            WavIo::writeFloat (input, testTone (48000.0, 1.0), 48000.0);
        }
    };

    TEST_P (OfflineRender, GivesTheSettledRender)
    {
        // The host feeds the mono file as the left channel of a stereo pair.
        juce::AudioBuffer<float> leftOnly (2, 48000);
        leftOnly.clear();
        leftOnly.copyFrom (0, 0, testTone (48000.0, 1.0), 0, 0, 48000);
        const auto settled = renderThroughProcessor (leftOnly, 48000.0, 64,
                                                     { { 0.0, "HRTF ID", "2" }, { 0.25, "Room ID", "1" }, { 0.5, "HRTF ID", "1" } }, true);
        const auto offline = render (GetParam().path, "offline.wav");

        ASSERT_EQ (offline.getNumSamples(), 48000);
        EXPECT_GT (offline.getMagnitude (0, 0, offline.getNumSamples()), 0.01f);

        // The large partitions of a module's convolutions are staggered by the order in which its
        // process created them, so renders of different processes round differently (up to
        // about 5e-5 after the switches). A block rendered before the response it needs had
        // arrived differs by orders of magnitude more.
        EXPECT_LE (largestDifference (offline, settled), GetParam().tolerance);
    }

    TEST_F (OfflineRender, OnTheMessageThreadGivesWhatAHostThreadGives)
    {
        // zentrova-host's own processor runs on its message thread, so its blocks run the loads'
        // callbacks and the deferred handlers in place; the VST2 module's message thread is its own.
        const auto onMessageThread = render ("internal", "internal.wav");
        const auto onHostThread = render (ZENTROVA_VST2_PATH, "vst2.wav");

        EXPECT_LE (largestDifference (onMessageThread, onHostThread), 1.0e-6f);
    }

    INSTANTIATE_TEST_SUITE_P (Formats, OfflineRender,
                              testing::Values (Offline { "Vst3", ZENTROVA_VST3_PATH, 2.0e-4f },
                                               Offline { "Vst2", ZENTROVA_VST2_PATH, 2.0e-4f },
                                               Offline { "Internal", "internal", 2.0e-4f }),
                              [] (const auto& info) { return std::string (info.param.name); });
}
