// Switches and stepped values as hosts set them, through the built modules: automation in the
// middle of a render (zentrova-host, as a user renders), a state restored into an instance that
// is already playing, and what a host reads back after setting a value between two steps (the
// VST3 and VST2 modules loaded in this process, as their hosts load them).

#include <functional>
#include <tuple>

#include <gtest/gtest.h>

#include "HostRunner.h"
#include "HostedPlugin.h"
#include "ReferenceParameters.h"
#include "WavIo.h"
#include "core/SettledRender.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    struct Format
    {
        const char* name;
        const char* path;
    };

    const Format renderFormats[] = { { "VST3", ZENTROVA_VST3_PATH }, { "VST2", ZENTROVA_VST2_PATH }, { "Unity", ZENTROVA_UNITY_PATH } };
    const Format hostedFormats[] = { { "VST3", ZENTROVA_VST3_PATH }, { "VST2", ZENTROVA_VST2_PATH } };

    std::string formatName (const testing::TestParamInfo<Format>& info) { return info.param.name; }

    /** Largest difference of two renders over [fromSeconds, toSeconds). */
    float differenceBetween (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b,
                             double fromSeconds, double toSeconds = 1.0e9)
    {
        const auto from = (int) (fromSeconds * rate);
        const auto to = juce::jmin ((int) juce::jmin (toSeconds * rate, 1.0e9), a.getNumSamples(), b.getNumSamples());
        float largest = 0.0f;

        for (int ch = 0; ch < 2; ++ch)
            for (int i = from; i < to; ++i)
                largest = juce::jmax (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

        return largest;
    }

    //==============================================================================
    // Pink noise, a source at 60 degrees and 0.3 m, no room: the direct path alone, in which
    // each of these switches is heard.
    class Renders : public testing::Test
    {
    protected:
        void SetUp() override
        {
            ASSERT_TRUE (workDir.createDirectory());
            WavIo::writeFloat (input, pinkNoise (rate, 1.2, 0.1f), rate);
        }

        void TearDown() override { workDir.deleteRecursively(); }

        juce::AudioBuffer<float> render (const char* plugin, const juce::String& name, const juce::StringArray& options)
        {
            const auto output = workDir.getChildFile (name + ".wav");
            juce::StringArray args { "render", plugin, input.getFullPathName(), output.getFullPathName(),
                                     "--set", "Azimuth=60", "--set", "Distance=0.3", "--set", "Bypass Reverb=1" };
            args.addArray (options);
            const auto run = runHost (workDir, args);
            EXPECT_EQ (run.exitCode, 0) << run.errorLines.joinIntoString ("\n");
            return WavIo::read (output).samples;
        }

        const juce::File workDir = juce::File::createTempFile ("switch-automation");
        const juce::File input = workDir.getChildFile ("pink.wav");
    };

    class SwitchAutomation : public Renders,
                             public testing::WithParamInterface<std::tuple<Format, const char*>>
    {
    protected:
        juce::AudioBuffer<float> render (const juce::String& name, const juce::StringArray& options)
        {
            return Renders::render (std::get<0> (GetParam()).path, name, options);
        }

        juce::String switchName() const { return std::get<1> (GetParam()); }
    };

    class MicroOscillationAutomation : public Renders,
                                       public testing::WithParamInterface<Format>
    {
    };

    // Set at 0.5 s; compared once the responses' cross-fade (50 ms) and the level filters have
    // settled.
    constexpr double switchedAt = 0.5, settledFrom = 0.8;
}

TEST_P (SwitchAutomation, SetMidRenderActsAsFromTheStart)
{
    const auto on = switchName() + "=1";
    const auto off = render ("off", {});
    const auto turnedOn = render ("up", { "--set-at", juce::String (switchedAt) + ":" + on });
    const auto turnedOff = render ("down", { "--set", on, "--set-at", juce::String (switchedAt) + ":" + switchName() + "=0" });

    ASSERT_EQ (off.getNumSamples(), (int) (1.2 * rate));
    EXPECT_EQ (differenceBetween (turnedOn, off, 0.0, switchedAt - 0.02), 0.0f);
    EXPECT_LE (differenceBetween (turnedOff, off, settledFrom), 1.0e-5f);

    // The oscillation of the source starts from its own beginning when switched on, so a render
    // that turns it on later is not the one that had it from the start; how far it has moved
    // is the business of the test below.
    if (switchName() == "Micro Oscillations")
        return;

    const auto onThroughout = render ("on", { "--set", on });
    EXPECT_GT (differenceBetween (onThroughout, off, settledFrom), 1.0e-3f);   // the switch is heard
    EXPECT_LE (differenceBetween (turnedOn, onThroughout, settledFrom), 1.0e-5f);
}

// The oscillation advances with the blocks processed, so an offline render that turns it on
// mid-way moves the source from then on.
TEST_P (MicroOscillationAutomation, SetMidRenderMovesTheSource)
{
    const auto off = render (GetParam().path, "off", {});
    const auto turnedOn = render (GetParam().path, "up", { "--set-at", juce::String (switchedAt) + ":Micro Oscillations=1" });
    EXPECT_GT (differenceBetween (turnedOn, off, settledFrom), 1.0e-4f);
}

INSTANTIATE_TEST_SUITE_P (Formats, MicroOscillationAutomation, testing::ValuesIn (renderFormats), formatName);

INSTANTIATE_TEST_SUITE_P (Formats, SwitchAutomation,
                          testing::Combine (testing::ValuesIn (renderFormats),
                                            testing::Values ("Bypass HRIR", "Bypass Parallax", "ITD Individualization",
                                                             "Bypass Interpolation", "Bypass ITD", "Micro Oscillations")),
                          [] (const auto& info)
                          {
                              return std::string (std::get<0> (info.param).name) + "_"
                                   + juce::String (std::get<1> (info.param)).removeCharacters (" ").toStdString();
                          });

//==============================================================================
namespace
{
    class HostedValues : public testing::TestWithParam<Format>
    {
    protected:
        std::unique_ptr<HostedPlugin> open() const { return HostedPlugin::open (GetParam().path); }

        static int indexOf (HostedPlugin& plugin, const juce::String& name)
        {
            for (int i = 0; i < plugin.getNumParameters(); ++i)
                if (plugin.getParameterInfo (i).name == name)
                    return i;

            ADD_FAILURE() << "no parameter " << name;
            return 0;
        }

        /** Runs the host's message loop until the condition holds, for at most 10 s: a VST3
            host hears of a value its plug-in kept only from there. */
        static bool idleUntil (HostedPlugin& plugin, const std::function<bool()>& condition)
        {
            const auto start = juce::Time::getMillisecondCounter();

            while (! condition())
            {
                if (juce::Time::getMillisecondCounter() - start > 10000)
                    return false;

                plugin.idle (5);
            }

            return true;
        }

        /** The values the host reads, of the first count parameters. */
        static std::vector<float> readAll (HostedPlugin& plugin, int count)
        {
            std::vector<float> values;

            for (int i = 0; i < count; ++i)
                values.push_back (plugin.getParameter (i));

            return values;
        }

        /** What the processor itself keeps of each value: the reference a host must read back. */
        static std::vector<float> keptValues (const std::vector<float>& given)
        {
            auto reference = HostedPlugin::createInternal();

            for (int i = 0; i < (int) given.size(); ++i)
                reference->setParameter (i, given[(size_t) i]);

            return readAll (*reference, (int) given.size());
        }

        // The 13 switches, then the 5 integers, then the continuous values: the order in which
        // every host sees them.
        static constexpr int numStepped = 18, numParameters = 33;
    };
}

TEST_P (HostedValues, SteppedValuesReadBackAsTheyAreSavedAndRestored)
{
    auto plugin = open();
    ASSERT_GE (plugin->getNumParameters(), numParameters);

    for (const auto given : { 0.2f, 0.49f, 0.5f, 0.77f })
    {
        std::vector<float> values ((size_t) numStepped, given);
        const auto kept = keptValues (values);

        for (int i = 0; i < numStepped; ++i)
            plugin->setParameter (i, given);

        const auto heard = idleUntil (*plugin, [&] { return readAll (*plugin, numStepped) == kept; });
        const auto readBack = readAll (*plugin, numStepped);
        EXPECT_TRUE (heard) << "given " << given;

        for (int i = 0; i < 13; ++i)
            EXPECT_EQ (readBack[(size_t) i], given >= 0.5f ? 1.0f : 0.0f) << "switch " << i << ", given " << given;

        const auto saved = plugin->getState();

        for (int i = 0; i < numStepped; ++i)
            plugin->setParameter (i, 1.0f - given);

        plugin->setState (saved);
        plugin->idle (20);
        EXPECT_EQ (readAll (*plugin, numStepped), readBack) << "given " << given;
    }
}

TEST_P (HostedValues, RandomValuesSurviveAStateRoundTrip)
{
    // As a validating host checks a plug-in's state: set, read back, save, change, restore,
    // read back.
    auto plugin = open();
    juce::Random random (35);

    for (int round = 0; round < 5; ++round)
    {
        std::vector<float> values;

        for (int i = 0; i < numParameters; ++i)
            values.push_back (random.nextFloat());

        const auto kept = keptValues (values);

        for (int i = 0; i < numParameters; ++i)
            plugin->setParameter (i, values[(size_t) i]);

        EXPECT_TRUE (idleUntil (*plugin, [&] { return readAll (*plugin, numParameters) == kept; })) << "round " << round;
        const auto readBack = readAll (*plugin, numParameters);
        const auto saved = plugin->getState();

        for (int i = 0; i < numParameters; ++i)
            plugin->setParameter (i, random.nextFloat());

        plugin->setState (saved);
        plugin->idle (20);
        EXPECT_EQ (readAll (*plugin, numParameters), readBack) << "round " << round;
    }
}

TEST_P (HostedValues, StateRestoredWhilePlayingBringsItsSwitchesIn)
{
    // Between two blocks of a running instance, as a host loads a preset or undoes a change:
    // once the responses have cross-faded, the blocks equal those of an instance prepared with
    // the state.
    const auto source = pinkNoise (rate, 1.2, 0.1f);
    const auto restoreAt = 20 * blockSize;

    juce::MemoryBlock saved;
    {
        auto plugin = open();

        for (auto [name, plain] : { std::pair ("Azimuth", "60"), std::pair ("Distance", "0.3"), std::pair ("Bypass Reverb", "1"),
                                    std::pair ("Bypass Parallax", "1"), std::pair ("ITD Individualization", "1"),
                                    std::pair ("Bypass Interpolation", "1"), std::pair ("Bypass ILD", "1") })
        {
            const auto index = indexOf (*plugin, name);
            plugin->setParameter (index, ReferenceParameters::getInstance().toNormalised (index, plain));
        }

        saved = plugin->getState();
    }

    auto renderFrom = [&] (HostedPlugin& plugin, int restoreBefore)
    {
        juce::AudioBuffer<float> output (2, source.getNumSamples());
        juce::AudioBuffer<float> block (2, blockSize);
        output.clear();   // past the last whole block

        for (int start = 0; start + blockSize <= source.getNumSamples(); start += blockSize)
        {
            if (start == restoreBefore)
                plugin.setState (saved);

            for (int ch = 0; ch < 2; ++ch)
                block.copyFrom (ch, 0, source, 0, start, blockSize);

            plugin.process (block);

            for (int ch = 0; ch < 2; ++ch)
                output.copyFrom (ch, start, block, ch, 0, blockSize);
        }

        return output;
    };

    auto playing = open();
    ASSERT_TRUE (playing->setOffline());
    playing->setParameter (indexOf (*playing, "Bypass Reverb"), 1.0f);
    playing->prepare (rate, blockSize);
    const auto restoredWhilePlaying = renderFrom (*playing, restoreAt);

    auto fresh = open();
    ASSERT_TRUE (fresh->setOffline());
    fresh->setState (saved);
    fresh->prepare (rate, blockSize);
    const auto preparedWithState = renderFrom (*fresh, -1);

    const auto settled = (double) restoreAt / rate + 0.3;
    EXPECT_GT (differenceBetween (restoredWhilePlaying, preparedWithState, 0.0, (double) restoreAt / rate), 1.0e-3f);
    EXPECT_LE (differenceBetween (restoredWhilePlaying, preparedWithState, settled), 1.0e-5f);
}

INSTANTIATE_TEST_SUITE_P (Formats, HostedValues, testing::ValuesIn (hostedFormats), formatName);
