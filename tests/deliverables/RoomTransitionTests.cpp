// What a user hears while the room effect changes under a playing sound, rendered through the
// deliverables: the first blocks after preparing, a higher or lower "Reverb Order", another
// room, a moving source. Levels are RMS over 10 ms windows of both ears together.

#include <algorithm>
#include <cmath>
#include <vector>

#include <gtest/gtest.h>
#include <juce_dsp/juce_dsp.h>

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

    /** Energy more than 300 Hz away from `frequency`, as a share (dB) of the whole, over
        [from, end) s of both channels: Hann-windowed transforms of 4096 samples, half
        overlapping, whose leakage 300 Hz (25 bins) from a pure tone is below -100 dB. */
    double energyAwayFrom (const juce::AudioBuffer<float>& b, double frequency, double from)
    {
        constexpr int order = 12, size = 1 << order;
        juce::dsp::FFT fft (order);
        std::vector<float> data (2 * size);
        double away = 0.0, total = 0.0;

        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (auto start = (int) (from * rate); start + size <= b.getNumSamples(); start += size / 2)
            {
                std::fill (data.begin(), data.end(), 0.0f);

                for (int i = 0; i < size; ++i)
                    data[(size_t) i] = b.getSample (ch, start + i) * (float) (0.5 - 0.5 * std::cos (2.0 * juce::MathConstants<double>::pi * i / size));

                fft.performFrequencyOnlyForwardTransform (data.data());

                for (int k = 0; k <= size / 2; ++k)
                {
                    const auto e = (double) data[(size_t) k] * data[(size_t) k];
                    total += e;

                    if (std::abs (k * rate / size - frequency) > 300.0)
                        away += e;
                }
            }

        return decibels (away / total);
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

        /** An offline render through a module (the VST3 one unless given) in blocks of 256. */
        juce::AudioBuffer<float> render (const juce::File& input, juce::StringArray options, const char* module = ZENTROVA_VST3_PATH)
        {
            const auto output = workDir.getNonexistentChildFile ("output", ".wav");
            juce::StringArray args { "render", module, input.getFullPathName(), output.getFullPathName(), "--block", "256" };
            args.addArray (options);
            const auto result = runHost (workDir, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return result.exitCode == 0 ? WavIo::read (output).samples : juce::AudioBuffer<float> (2, 0);
        }

        /** The room alone, the source up and to the side, at a "Reverb Order", with more options. */
        juce::AudioBuffer<float> renderUnderOrder (const juce::File& input, int order, const juce::StringArray& more = {})
        {
            juce::StringArray options { "--set", "Azimuth=30", "--set", "Elevation=20", "--set", "Distance=1", "--set", "Reverb Only=1",
                                        "--set", "Reverb Order=" + juce::String (order) };
            options.addArray (more);
            return render (input, options);
        }

        /** The same at each order from 0 to 3, left alone while it plays. */
        std::vector<juce::AudioBuffer<float>> renderAtEachOrder (const juce::File& input)
        {
            std::vector<juce::AudioBuffer<float>> still;
            for (int order = 0; order <= 3; ++order)
                still.push_back (renderUnderOrder (input, order));

            return still;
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
    const auto renderAt = [&] (int order, juce::StringArray more = {}) { return renderUnderOrder (input, order, more); };
    const auto still = renderAtEachOrder (input);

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

// A lower order stops room channels and their decoder filters under a playing sound: they fade
// out, so no step is larger than the tone's own at either order alone.
TEST_F (RoomTransitions, LoweringTheReverbOrderWhilePlayingFadesTheDroppedChannelsOut)
{
    constexpr double switchAt = 1.0, length = 1.5;
    const auto input = writeInput (tone (length, 440.0, 0.25f));
    const auto still = renderAtEachOrder (input);

    const std::pair<int, int> falls[] = { { 3, 0 }, { 3, 1 }, { 1, 0 } };

    for (const auto& [from, to] : falls)
    {
        SCOPED_TRACE ("order " + std::to_string (from) + " to " + std::to_string (to));
        const auto out = renderUnderOrder (input, from, { "--set-at", juce::String (switchAt) + ":Reverb Order=" + juce::String (to) });
        ASSERT_EQ (out.getNumSamples(), (int) (length * rate));

        const auto ownStep = std::max (largestStep (still[(size_t) from], 0.2, length), largestStep (still[(size_t) to], 0.2, length));
        const auto step = largestStep (out, switchAt - 0.01, length);
        std::cout << "order " << from << " to " << to << ": largest step " << step / ownStep << " times the tone's own\n";
        EXPECT_LE (step, 1.5 * ownStep);
    }
}

// A moving source changes the responses every cross-fade; each new one carries on from the
// sound heard so far, so a tone stays a tone: what lies more than 300 Hz away from it stays
// 60 dB below it after the first second, with the room and without, in every format, and
// with micro-oscillations on a still source.
TEST_F (RoomTransitions, ChangingResponsesUnderAToneAddNoNoise)
{
    constexpr double length = 4.0;
    const auto input = writeInput (tone (length, 440.0, 0.25f));
    const juce::StringArray circling { "--set", "Distance=1", "--sweep", "Azimuth=-180:180" };
    const juce::StringArray oscillating { "--set", "Distance=1", "--set", "Azimuth=30", "--set", "Micro Oscillations=1" };

    const std::pair<const char*, const char*> modules[] = { { "VST3", ZENTROVA_VST3_PATH }, { "VST2", ZENTROVA_VST2_PATH }, { "Unity", ZENTROVA_UNITY_PATH } };

    for (const auto& [format, module] : modules)
        for (const auto& [motion, options] : { std::pair { "circling", circling }, std::pair { "micro-oscillating", oscillating } })
            for (const auto* reverb : { "Bypass Reverb=0", "Bypass Reverb=1" })
            {
                SCOPED_TRACE (std::string (format) + ", " + motion + ", " + reverb);
                auto args = options;
                args.addArray ({ "--set", reverb });
                const auto out = render (input, args, module);
                ASSERT_EQ (out.getNumSamples(), (int) (length * rate));

                const auto away = energyAwayFrom (out, 440.0, 1.0);
                std::cout << format << ", " << motion << ", " << reverb << ": " << away << " dB more than 300 Hz from the tone\n";
                EXPECT_LE (away, -60.0);
            }
}

// Offline, the data loads and the responses are built before the first block, which plays
// them at full weight: a tone from sample 0 sounds as it does after a second of silence.
TEST_F (RoomTransitions, OfflineRenderStartsWithTheFinalSound)
{
    constexpr double lead = 1.0, length = 0.5;
    const auto toneOnly = tone (length, 440.0, 0.25f);
    juce::AudioBuffer<float> delayed (1, (int) ((lead + length) * rate));
    delayed.clear();
    delayed.copyFrom (0, (int) (lead * rate), toneOnly, 0, 0, toneOnly.getNumSamples());
    const auto fromStart = writeInput (toneOnly), afterSilence = writeInput (delayed);
    constexpr int span = (int) (0.1 * rate);

    const std::pair<const char*, const char*> modules[] = { { "VST3", ZENTROVA_VST3_PATH }, { "VST2", ZENTROVA_VST2_PATH }, { "internal", "internal" } };

    for (const auto& [format, module] : modules)
        for (const auto* reverb : { "Bypass Reverb=0", "Bypass Reverb=1" })
        {
            SCOPED_TRACE (std::string (format) + ", " + reverb);
            const auto first = render (fromStart, { "--set", reverb }, module);
            const auto second = render (afterSilence, { "--set", reverb }, module);
            ASSERT_GE (first.getNumSamples(), span);
            ASSERT_GE (second.getNumSamples(), (int) (lead * rate) + span);

            double difference = 0.0, reference = 0.0;

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < span; ++i)
                {
                    const auto settled = (double) second.getSample (ch, (int) (lead * rate) + i);
                    difference += std::pow (first.getSample (ch, i) - settled, 2.0);
                    reference += settled * settled;
                }

            const auto error = decibels (difference / reference);
            std::cout << format << ", " << reverb << ": the first 100 ms differ from the settled render by " << error << " dB\n";
            EXPECT_LE (error, -60.0);
        }
}
