// Renders through the deliverables as hosts that export without a word do: the process level
// answered with 0 (VST2) or the real-time process mode (VST3), blocks fed as fast as they
// come right after preparing, nobody waiting for anything. The plug-in must tell by itself
// that it runs ahead of the clock and give what the same host gets when it says "offline".

#include <gtest/gtest.h>

#include <cmath>

#include "HostRunner.h"
#include "WavIo.h"
#include "core/SettledRender.h"

namespace
{
    /** Energy of a - b over the energy of b, in dB. */
    double differenceDb (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        double difference = 0.0, signal = 0.0;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            {
                const auto d = (double) a.getSample (ch, i) - b.getSample (ch, i);
                difference += d * d;
                signal += (double) b.getSample (ch, i) * b.getSample (ch, i);
            }

        return signal > 0.0 ? 10.0 * std::log10 (difference / signal + 1.0e-30) : 0.0;
    }

    juce::AudioBuffer<float> part (const juce::AudioBuffer<float>& buffer, int start, int numSamples)
    {
        juce::AudioBuffer<float> result (2, numSamples);

        for (int ch = 0; ch < 2; ++ch)
            result.copyFrom (ch, 0, buffer, ch, start, numSamples);

        return result;
    }

    juce::AudioBuffer<float> noise (double rate, double seconds)
    {
        juce::AudioBuffer<float> buffer (1, (int) (rate * seconds));
        juce::Random random (36);

        for (int i = 0; i < buffer.getNumSamples(); ++i)
            buffer.setSample (0, i, 0.25f * (random.nextFloat() * 2.0f - 1.0f));

        return buffer;
    }

    struct Scene
    {
        const char* name;
        juce::StringArray settings;
        bool rightFromTheStart;  // nothing changes after the preparation
    };

    struct Format
    {
        const char* name;
        const char* path;
    };

    class UnannouncedRender : public testing::TestWithParam<std::tuple<Format, Scene>>
    {
    protected:
        void SetUp() override
        {
            workDir.createDirectory();
            input = workDir.getChildFile ("in.wav");
            WavIo::writeFloat (input, noise (48000.0, 1.5), 48000.0);
        }

        void TearDown() override { workDir.deleteRecursively(); }

        juce::AudioBuffer<float> render (const juce::String& plugin, const juce::String& name, juce::StringArray extra)
        {
            const auto output = workDir.getChildFile (name);
            juce::StringArray args { "render", plugin, input.getFullPathName(), output.getFullPathName() };
            args.addArray (extra);
            const auto result = runHost (workDir, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return WavIo::read (output).samples;
        }

        const juce::File workDir = juce::File::createTempFile ("unannounced-render");
        juce::File input;
    };

    TEST_P (UnannouncedRender, GivesWhatTheOfflineAnswerGives)
    {
        const auto& [format, scene] = GetParam();

#if defined (__SANITIZE_ADDRESS__)
        // Only a host clearly faster than real time can be told from playback, and the time the
        // module spends on a block counts as the host's: the instrumented module, on a machine
        // busy with the other tests, installs a moving source's responses too slowly for that.
        if (! scene.rightFromTheStart)
        {
            GTEST_SKIP() << "the instrumented module renders a moving source at about real time";
        }
#endif

        auto unannouncedArgs = scene.settings;
        unannouncedArgs.add ("--no-offline-flag");

        const auto offline = render (format.path, "offline.wav", scene.settings);
        const auto unannounced = render (format.path, "unannounced.wav", unannouncedArgs);

        ASSERT_EQ (unannounced.getNumSamples(), offline.getNumSamples());
        ASSERT_GT (offline.getRMSLevel (0, 0, offline.getNumSamples()), 0.001f);

        EXPECT_LE (differenceDb (unannounced, offline), -40.0);

        // The render starts right after the preparation, which has everything built: its
        // first block is already right. (A change handed over with the second or third block
        // is not waited for: the host's pace is not known yet.)
        if (scene.rightFromTheStart)
        {
            EXPECT_LE (differenceDb (part (unannounced, 0, 4800), part (offline, 0, 4800)), -40.0);
        }

        // Once the first changes are in, each later one is installed at the same block as
        // offline: a moving source's responses follow one another fade by fade, so an offset
        // in the first install would stay to the end.
        const auto rest = offline.getNumSamples() - 4800;
        EXPECT_LE (differenceDb (part (unannounced, 4800, rest), part (offline, 4800, rest)), -100.0);
    }

    INSTANTIATE_TEST_SUITE_P (Hosts, UnannouncedRender,
        testing::Combine (testing::Values (Format { "Vst2", ZENTROVA_VST2_PATH }, Format { "Vst3", ZENTROVA_VST3_PATH }),
                          testing::Values (Scene { "StillSource", { "--set", "Azimuth=60", "--set", "Distance=1" }, true },
                                           Scene { "AzimuthSwept", { "--set", "Distance=1", "--sweep", "Azimuth=-90:90" }, false })),
        [] (const auto& info) { return std::string (std::get<0> (info.param).name) + std::get<1> (info.param).name; });

    //==============================================================================
    class MicroOscillationRender : public UnannouncedRender {};

    TEST_F (MicroOscillationRender, OfflineRendersAreTheSameEveryRun)
    {
        for (const auto* plugin : { ZENTROVA_VST2_PATH, ZENTROVA_VST3_PATH })
        {
            const juce::StringArray settings { "--set", "Azimuth=30", "--set", "Micro Oscillations=1" };
            const auto first = render (plugin, "first.wav", settings);
            const auto second = render (plugin, "second.wav", settings);

            ASSERT_GT (first.getRMSLevel (0, 0, first.getNumSamples()), 0.001f) << plugin;
            EXPECT_EQ (largestDifference (first, second), 0.0f) << plugin;

            // And the figure is heard: the render differs from the still source's.
            const auto still = render (plugin, "still.wav", { "--set", "Azimuth=30" });
            EXPECT_GT (largestDifference (first, still), 1.0e-4f) << plugin;
        }
    }
}
