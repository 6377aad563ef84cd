// Renders through the deliverables as an offline host makes them: no waiting between blocks,
// the offline flag set, the first block right after instantiation, files switched during the
// run (only whole-numbered parameters: the formats carry other values with different rounding).
// Each must give the settled render: the one of a host that waits, before every block,
// until the plug-in's background work has ended (zentrova-host does so for the Unity module,
// whose interface has no offline mode).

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
        const auto settled = render (ZENTROVA_UNITY_PATH, "settled.wav");
        const auto offline = render (GetParam().path, "offline.wav");

        ASSERT_EQ (offline.getNumSamples(), 48000);
        EXPECT_GT (offline.getMagnitude (0, 0, offline.getNumSamples()), 0.01f);

        // The large partitions of a module's convolutions are staggered by the order in which it
        // created them, and each format's wrapper creates a different number of processors
        // first: after the switches the sums of the VST2 module and of zentrova-host's own
        // processor round 2.5e-5 apart from the Unity module's. A block rendered before the
        // response it needs had arrived would differ by orders of magnitude more.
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
                              testing::Values (Offline { "Vst3", ZENTROVA_VST3_PATH, 1.0e-6f },
                                               Offline { "Vst2", ZENTROVA_VST2_PATH, 5.0e-5f },
                                               Offline { "Internal", "internal", 5.0e-5f }),
                              [] (const auto& info) { return std::string (info.param.name); });
}
