// What a user hears while the room effect changes under a playing sound, rendered through the
// VST3 deliverable: the first blocks after preparing, a higher "Reverb Order", another room.
// Levels are RMS over 10 ms windows of both ears together.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "WavIo.h"
#include "core/SettledRender.h"
#include "deliverables/HostRunner.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr int window = 480;  // 10 ms

    double decibels (double power) { return 10.0 * std::log10 (std::max (power, 1.0e-30)); }

    /** Mean power of both channels over [from, to) samples. */
    double power (const juce::AudioBuffer<float>& b, int from, int to)
    {
        double sum = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
                sum += (double) b.getSample (ch, i) * b.getSample (ch, i);

        return sum / (double) (b.getNumChannels() * (to - from));
    }

    /** The level (dB) of every 10 ms window starting in [from, to) seconds. */
    std::vector<double> windowLevels (const juce::AudioBuffer<float>& b, double from, double to)
    {
        std::vector<double> levels;
        for (auto start = (int) (from * rate); start + window <= juce::jmin ((int) (to * rate) + window, b.getNumSamples()); start += window)
            levels.push_back (decibels (power (b, start, start + window)));

        return levels;
    }

    /** The largest difference between neighbouring samples of either channel in [from, to) s. */
    double largestStep (const juce::AudioBuffer<float>& b, double from, double to)
    {
        double step = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (auto i = juce::jmax (1, (int) (from * rate)); i < juce::jmin ((int) (to * rate), b.getNumSamples()); ++i)
                step = std::max (step, (double) std::abs (b.getSample (ch, i) - b.getSample (ch, i - 1)));

        return step;
    }

    juce::AudioBuffer<float> tone (double seconds, double frequency, float amplitude)
    {
        juce::AudioBuffer<float> samples (1, (int) (seconds * rate));
        for (int i = 0; i < samples.getNumSamples(); ++i)
            samples.setSample (0, i, amplitude * (float) std::sin (2.0 * juce::MathConstants<double>::pi * frequency * i / rate));

        return samples;
    }

    class RoomTransitions : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            workDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zentrova-transitions-" + juce::Uuid().toString());
            ASSERT_TRUE (workDir.createDirectory());
        }

        void TearDown() override { workDir.deleteRecursively(); }

        juce::File writeInput (const juce::AudioBuffer<float>& samples)
        {
            const auto file = workDir.getNonexistentChildFile ("input", ".wav");
            WavIo::writeFloat (file, samples, rate);
            return file;
        }

        /** An offline render through the VST3 module in blocks of 256. */
        juce::AudioBuffer<float> render (const juce::File& input, juce::StringArray options)
        {
            const auto output = workDir.getNonexistentChildFile ("output", ".wav");
            juce::StringArray args { "render", ZENTROVA_VST3_PATH, input.getFullPathName(), output.getFullPathName(), "--block", "256" };
            args.addArray (options);
            const auto result = runHost (workDir, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return result.exitCode == 0 ? WavIo::read (output).samples : juce::AudioBuffer<float> (2, 0);
        }

        juce::File workDir;
    };
}

// The first blocks after preparing: the data sets have loaded (the render waits for them), and
// the responses reach the convolutions with the first block. Nothing may play louder before
// they have arrived than after: neither the room nor the direct path on its own.
TEST_F (RoomTransitions, StartUpNeverExceedsTheSettledLevel)
{
    const auto input = writeInput (tone (1.5, 440.0, 0.25f));

    for (const auto& setting : juce::StringArray { "Bypass Reverb=0", "Bypass Reverb=1" })
    {
        SCOPED_TRACE (setting.toStdString());
        const auto out = render (input, { "--set", "Azimuth=30", "--set", "Distance=1", "--set", setting });
        ASSERT_EQ (out.getNumSamples(), (int) (1.5 * rate));

        const auto settled = decibels (power (out, (int) (1.0 * rate), out.getNumSamples()));
        const auto start = windowLevels (out, 0.0, 0.09);
        const auto loudest = *std::max_element (start.begin(), start.end());
        std::cout << setting << ": settled " << settled << " dB, loudest of the first 100 ms " << loudest << " dB\n";
        EXPECT_LE (loudest, settled + 1.0);
    }
}

// A higher order adds room channels and their decoder filters to a sound that is playing:
// they start from silence, not from the input they held when the order was last that high,
// nor from the send passed through. The reference is the same tone rendered at either order
// alone.
TEST_F (RoomTransitions, RaisingTheReverbOrderWhilePlayingNeitherClicksNorBursts)
{
    constexpr double switchAt = 1.0, length = 2.0;
    const auto input = writeInput (tone (length, 440.0, 0.25f));
    const juce::StringArray common { "--set", "Azimuth=30", "--set", "Elevation=20", "--set", "Distance=1", "--set", "Reverb Only=1" };

    auto renderAt = [&] (int order, juce::StringArray more = {})
    {
        auto options = common;
        options.addArray ({ "--set", "Reverb Order=" + juce::String (order) });
        options.addArray (more);
        return render (input, options);
    };

    std::vector<juce::AudioBuffer<float>> still;
    for (int order = 0; order <= 3; ++order)
        still.push_back (renderAt (order));

    const std::pair<int, int> rises[] = { { 0, 3 }, { 1, 3 }, { 1, 2 } };

    for (const auto& [from, to] : rises)
    {
        SCOPED_TRACE ("order " + std::to_string (from) + " to " + std::to_string (to));

        // Once before, so that the channels to come back hold input from then.
        const auto out = renderAt (from, { "--set-at", "0.3:Reverb Order=" + juce::String (to),
                                           "--set-at", "0.6:Reverb Order=" + juce::String (from),
                                           "--set-at", juce::String (switchAt) + ":Reverb Order=" + juce::String (to) });
        ASSERT_EQ (out.getNumSamples(), (int) (length * rate));

        const auto& before = still[(size_t) from];
        const auto& after = still[(size_t) to];
        const auto ownStep = std::max (largestStep (before, 0.2, length), largestStep (after, 0.2, length));
        const auto step = largestStep (out, switchAt, length);

        const auto settled = std::max (decibels (power (before, (int) (0.5 * rate), (int) (length * rate))),
                                       decibels (power (after, (int) (0.5 * rate), (int) (length * rate))));
        const auto levels = windowLevels (out, switchAt - 0.05, length - 0.01);
        const auto loudest = *std::max_element (levels.begin(), levels.end());

        std::cout << "order " << from << " to " << to << ": largest step " << step / ownStep << " times the tone's own; loudest window "
                  << loudest - settled << " dB over the settled level\n";
        EXPECT_LE (step, 1.5 * ownStep);
        EXPECT_LE (loudest, settled + 1.0);
    }
}

// Another room while noise plays: the old responses fade out as the new ones fade in, and the
// room never drops out in between.
TEST_F (RoomTransitions, ChangingTheRoomWhilePlayingNeverDropsOut)
{
    constexpr double switchAt = 1.5, length = 3.0;
    const auto input = writeInput (pinkNoise (rate, length, 0.1f));

    for (const auto& [from, to] : { std::pair<int, int> { 2, 1 }, std::pair<int, int> { 1, 3 } })
    {
        SCOPED_TRACE ("room " + std::to_string (from) + " to " + std::to_string (to));
        const auto out = render (input, { "--set", "Reverb Only=1", "--set", "Room ID=" + juce::String (from),
                                          "--set-at", juce::String (switchAt) + ":Room ID=" + juce::String (to) });
        ASSERT_EQ (out.getNumSamples(), (int) (length * rate));

        const auto oldLevel = decibels (power (out, (int) (0.7 * rate), (int) (switchAt * rate)));
        const auto newLevel = decibels (power (out, (int) ((switchAt + 0.8) * rate), out.getNumSamples()));
        const auto levels = windowLevels (out, switchAt, switchAt + 0.29);
        const auto quietest = *std::min_element (levels.begin(), levels.end());

        std::cout << "room " << from << " to " << to << ": " << oldLevel << " dB to " << newLevel << " dB, quietest window after the change "
                  << quietest - std::min (oldLevel, newLevel) << " dB from the lower\n";
        EXPECT_GE (quietest, std::min (oldLevel, newLevel) - 4.0);
    }
}
