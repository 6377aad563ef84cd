// The room effect as a user hears it: rendered through zentrova-host with the plug-in's own
// resource folder.

#include <cmath>
#include <numeric>

#include <gtest/gtest.h>

#include "ModelParameters.h"
#include "ShoeboxRoom.h"
#include "WavIo.h"
#include "deliverables/HostRunner.h"

namespace
{
    constexpr double rate = 48000.0;

    // The host waits for the plug-in's loads before the first block and for its convolution
    // builds after each; the first block hands the loaded responses over, and after the default
    // 50 ms cross-fade the engine plays them alone.
    constexpr double settled = 0.1;

    class RoomEffectRender : public ::testing::Test
    {
    protected:
        void SetUp() override
        {
            workDir = juce::File::getSpecialLocation (juce::File::tempDirectory).getChildFile ("zentrova-room-" + juce::Uuid().toString());
            ASSERT_TRUE (workDir.createDirectory());
        }

        void TearDown() override { workDir.deleteRecursively(); }

        juce::File writeInput (const juce::AudioBuffer<float>& samples)
        {
            const auto file = workDir.getNonexistentChildFile ("input", ".wav");
            WavIo::writeFloat (file, samples, rate);
            return file;
        }

        /** Renders through the processor built into the host, in blocks of 256. */
        juce::AudioBuffer<float> render (const juce::File& input, juce::StringArray options)
        {
            const auto output = workDir.getNonexistentChildFile ("output", ".wav");
            juce::StringArray args { "render", "internal", input.getFullPathName(), output.getFullPathName(), "--block", "256" };
            args.addArray (options);
            const auto result = runHost (workDir, args);
            EXPECT_EQ (result.exitCode, 0) << result.errorLines.joinIntoString ("\n");
            return WavIo::read (output).samples;
        }

        /** An impulse at `at` seconds in a mono file of `seconds`. */
        juce::File impulse (double at, double seconds)
        {
            juce::AudioBuffer<float> samples (1, (int) (seconds * rate));
            samples.clear();
            samples.setSample (0, (int) (at * rate), 0.5f);
            return writeInput (samples);
        }

        juce::File workDir;
    };

    double energy (const juce::AudioBuffer<float>& b, int from, int to)
    {
        double e = 0.0;
        for (int ch = 0; ch < b.getNumChannels(); ++ch)
            for (int i = from; i < to; ++i)
                e += (double) b.getSample (ch, i) * b.getSample (ch, i);
        return e;
    }

    /** Reverberation time from the slope of the backward-integrated energy (Schroeder) between
        -5 and -25 dB, extrapolated to 60 dB. */
    double reverberationTime (const juce::AudioBuffer<float>& b, int onset)
    {
        const auto n = b.getNumSamples() - onset;
        std::vector<double> decay ((size_t) n);
        double sum = 0.0;

        for (int i = n - 1; i >= 0; --i)
        {
            sum += energy (b, onset + i, onset + i + 1);
            decay[(size_t) i] = sum;
        }

        std::vector<double> times, levels;
        for (int i = 0; i < n; ++i)
        {
            const auto level = 10.0 * std::log10 (decay[(size_t) i] / decay[0]);
            if (level <= -5.0 && level >= -25.0)
            {
                times.push_back (i / rate);
                levels.push_back (level);
            }
        }

        const auto meanTime = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
        const auto meanLevel = std::accumulate (levels.begin(), levels.end(), 0.0) / (double) levels.size();
        double covariance = 0.0, variance = 0.0;
        for (size_t i = 0; i < times.size(); ++i)
        {
            covariance += (times[i] - meanTime) * (levels[i] - meanLevel);
            variance += (times[i] - meanTime) * (times[i] - meanTime);
        }

        return -60.0 / (covariance / variance);
    }
}

TEST_F (RoomEffectRender, ReverbOnlyIsTheRoomDecayingWithItsReverberationTime)
{
    const auto input = impulse (1.0, 2.0);
    const auto onset = (int) rate;

    // The second room of the list: the mixing room.
    const auto reverbOnly = render (input, { "--set", "Room ID=2", "--set", "Reverb Only=1" });
    const auto direct = render (input, { "--set", "Room ID=2", "--set", "Bypass Reverb=1" });
    const auto both = render (input, { "--set", "Room ID=2" });
    ASSERT_EQ (reverbOnly.getNumSamples(), 2 * onset);

    // Nothing before the impulse; after it, the room alone: what the full mix holds beyond
    // the direct path.
    EXPECT_LT (energy (reverbOnly, (int) (settled * rate), onset), 1.0e-12);
    EXPECT_GT (energy (reverbOnly, onset, 2 * onset), 1.0e-6);
    double largestDifference = 0.0, peak = 0.0;
    for (int ch = 0; ch < 2; ++ch)
        for (int i = onset; i < 2 * onset; ++i)
        {
            largestDifference = std::max (largestDifference, (double) std::abs (both.getSample (ch, i) - direct.getSample (ch, i) - reverbOnly.getSample (ch, i)));
            peak = std::max (peak, (double) std::abs (reverbOnly.getSample (ch, i)));
        }
    EXPECT_LT (largestDifference, 1.0e-4 * peak);

    const auto& room = models::rooms[1];
    ASSERT_STREQ (room.fileName, "room_mixing_room.sofa");
    const auto expected = ShoeboxRoom (room, rate).reverberationTime();
    const auto measured = reverberationTime (reverbOnly, onset);
    std::cout << "reverberation time " << measured << " s rendered, " << expected << " s of the room\n";
    EXPECT_NEAR (measured, expected, 0.2 * expected);
}

TEST_F (RoomEffectRender, ReverbOrderChangesTheChannelsHeard)
{
    const auto input = impulse (1.0, 1.5);
    const auto onset = (int) rate;
    std::vector<juce::AudioBuffer<float>> renders;

    // A source to the front left and above, so that every Ambisonic channel carries something.
    for (int order = 0; order <= 3; ++order)
        renders.push_back (render (input, { "--set", "Reverb Only=1", "--set", "Azimuth=-50", "--set", "Elevation=30",
                                            "--set", "Reverb Order=" + juce::String (order) }));

    for (int a = 0; a < 4; ++a)
    {
        EXPECT_GT (energy (renders[(size_t) a], onset, renders[(size_t) a].getNumSamples()), 1.0e-6) << "order " << a;

        for (int b = a + 1; b < 4; ++b)
        {
            juce::AudioBuffer<float> difference (renders[(size_t) a]);
            for (int ch = 0; ch < 2; ++ch)
                difference.addFrom (ch, 0, renders[(size_t) b], ch, 0, difference.getNumSamples(), -1.0f);

            EXPECT_GT (energy (difference, onset, difference.getNumSamples()), 0.01 * energy (renders[(size_t) b], onset, difference.getNumSamples()))
                << "orders " << a << " and " << b << " sound the same";
        }
    }
}

TEST_F (RoomEffectRender, SwitchingTheRoomWhilePlayingCrossFades)
{
    // A low tone through the room alone: smooth, so that a step in the output would show as a
    // jump of its second difference. The two rooms' steady tones differ in level and phase, so
    // a switch without a fade would step by about the new room's whole amplitude.
    juce::AudioBuffer<float> tone (1, (int) (3.0 * rate));
    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.05f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 200.0 * i / rate));

    const auto input = writeInput (tone);

    struct Switch
    {
        double largestStep, levelBefore, levelAfter, changeAfter;
    };

    const auto unswitched = render (input, { "--set", "Reverb Only=1", "--set", "Room ID=2" });

    auto switchRooms = [&] (const juce::String& fadeSeconds)
    {
        const auto out = render (input, { "--set", "Reverb Only=1", "--set", "Room ID=2", "--set", "Ir Crossfade Duration=" + fadeSeconds,
                                          "--set-at", "1.5:Room ID=1" });
        auto largest = [&out] (double from, double to, bool secondDifference)
        {
            double value = 0.0;
            for (int ch = 0; ch < 2; ++ch)
                for (auto i = (int) (from * rate); i < (int) (to * rate); ++i)
                    value = std::max (value, (double) std::abs (secondDifference ? out.getSample (ch, i) - 2.0f * out.getSample (ch, i - 1) + out.getSample (ch, i - 2)
                                                                                 : out.getSample (ch, i)));
            return value;
        };

        double change = 0.0;
        for (int ch = 0; ch < 2; ++ch)
            for (auto i = (int) (2.6 * rate); i < (int) (3.0 * rate); ++i)
                change = std::max (change, (double) std::abs (out.getSample (ch, i) - unswitched.getSample (ch, i)));

        // The new responses are installed some blocks after the pause at 1.5 s.
        return Switch { largest (1.5, 2.4, true), largest (1.0, 1.5, false), largest (2.6, 3.0, false), change };
    };

    const auto faded = switchRooms ("0.05");
    std::cout << "largest second difference " << faded.largestStep << " switching from a level of " << faded.levelBefore << " to " << faded.levelAfter << "\n";
    ASSERT_GT (faded.changeAfter, 0.5 * faded.levelAfter) << "the room did not change";
    EXPECT_LT (faded.largestStep, 0.05 * faded.levelAfter) << "the switch clicks";

    // The fade is what smooths it: a fifth of its length steps much harder.
    const auto shortFade = switchRooms ("0.01");
    EXPECT_GT (shortFade.largestStep, 2.0 * faded.largestStep);
}
