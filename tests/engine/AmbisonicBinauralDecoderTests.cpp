#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <mysofa.h>

#include "MessagePump.h"
#include "RoomEffectTestSupport.h"
#include "SofaTestFiles.h"
#include "engine/AmbisonicBinauralDecoder.h"

namespace
{
    constexpr int blockSize = 256;

    /** An ITD model with the delays 10 (left) and 20 (right) everywhere. */
    sofa::HrirSet constantModel()
    {
        sofa::HrirSet set;
        set.sampleRate = 48000.0;
        set.numSamples = 1;

        for (int azimuth = 0; azimuth < 360; azimuth += 30)
            for (int elevation : { -60, -30, 0, 30, 60 })
            {
                set.sourcePositions.insert (set.sourcePositions.end(), { (double) azimuth, (double) elevation, 1.95 });
                ++set.numMeasurements;
                set.impulseResponses.insert (set.impulseResponses.end(), { 1.0f, 1.0f });
                set.delays.insert (set.delays.end(), { 10.0f, 20.0f });
            }

        return set;
    }

    constexpr float modelLeft = 10.0f, modelRight = 20.0f;

    /** An HRTF set at 48 kHz with a different, decaying response per measurement and ear, and
        one delay pair for all. */
    sofa::HrirSet hrtfSet (float delayLeft, float delayRight, int numSamples = 32)
    {
        sofa::HrirSet set;
        set.sampleRate = 48000.0;
        set.numSamples = numSamples;
        set.delays = { delayLeft, delayRight };

        for (int azimuth = 0; azimuth < 360; azimuth += 30)
            for (int elevation : { -60, -30, 0, 30, 60 })
            {
                const auto m = (float) set.numMeasurements++;
                set.sourcePositions.insert (set.sourcePositions.end(), { (double) azimuth, (double) elevation, 1.95 });

                for (int ear = 0; ear < 2; ++ear)
                    for (int n = 0; n < numSamples; ++n)
                        set.impulseResponses.push_back (std::sin (0.7f * (float) n + m + 2.0f * (float) ear) * std::exp (-(float) n / 8.0f));
            }

        return set;
    }

    /** The nine second-order gains (ACN, SN3D, no Condon-Shortley phase) in closed form, for a
        direction with azimuth positive to the right. */
    std::array<double, 9> gains (double a, double e)
    {
        const auto s3 = std::sqrt (3.0) / 2.0;
        return { 1.0,
                 -std::cos (e) * std::sin (a),
                 std::sin (e),
                 std::cos (e) * std::cos (a),
                 -s3 * std::cos (e) * std::cos (e) * std::sin (2.0 * a),
                 -s3 * std::sin (2.0 * e) * std::sin (a),
                 (3.0 * std::sin (e) * std::sin (e) - 1.0) / 2.0,
                 s3 * std::sin (2.0 * e) * std::cos (a),
                 s3 * std::cos (e) * std::cos (e) * std::cos (2.0 * a) };
    }

    struct SofaCloser
    {
        void operator() (MYSOFA_EASY* e) const { mysofa_close (e); }
    };

    /** The 18 filters computed independently in double precision: libmysofa's own lookups of
        the file (no normalisation, interpolated), shifted by the given whole-sample shifts
        (per loudspeaker and ear), weighted by the closed-form gains. */
    struct Reference
    {
        int length = 0;
        std::array<std::vector<double>, 18> filters;
    };

    using ShiftFunction = std::function<std::array<int, 2> (double azimuthDegrees, double elevationDegrees)>;

    Reference reference (const juce::String& path, double rate, int minimumLength, const ShiftFunction& shifts)
    {
        int responseLength = 0, error = 0;
        std::unique_ptr<MYSOFA_EASY, SofaCloser> sofa (mysofa_open_advanced (path.toRawUTF8(), (float) rate, &responseLength, &error, false, 0.5f, 0.01f));
        EXPECT_NE (sofa, nullptr);

        Reference result;
        result.length = minimumLength;
        std::vector<std::array<int, 2>> speakerShifts;

        for (const auto& s : AmbisonicBinauralDecoder::virtualSpeakers)
        {
            speakerShifts.push_back (shifts (s.azimuth, s.elevation));
            for (auto d : speakerShifts.back())
                result.length = std::max (result.length, d + responseLength);
        }

        for (auto& f : result.filters)
            f.assign ((size_t) result.length, 0.0);

        std::vector<float> left ((size_t) responseLength), right ((size_t) responseLength);

        for (size_t i = 0; i < AmbisonicBinauralDecoder::virtualSpeakers.size(); ++i)
        {
            const auto& s = AmbisonicBinauralDecoder::virtualSpeakers[i];
            const auto a = s.azimuth * juce::MathConstants<double>::pi / 180.0, e = s.elevation * juce::MathConstants<double>::pi / 180.0;
            float delays[2];
            mysofa_getfilter_float (sofa.get(), (float) (s.distance * std::cos (e) * std::cos (a)), (float) (-s.distance * std::cos (e) * std::sin (a)),
                                    (float) (s.distance * std::sin (e)), left.data(), right.data(), &delays[0], &delays[1]);
            const auto g = gains (a, e);

            for (size_t k = 0; k < 9; ++k)
                for (size_t ear = 0; ear < 2; ++ear)
                    for (int n = 0; n < responseLength; ++n)
                        result.filters[2 * k + ear][(size_t) (speakerShifts[i][ear] + n)] += g[k] * (double) (ear == 0 ? left : right)[(size_t) n];
        }

        return result;
    }

    int responseLengthOf (const juce::String& path, double rate)
    {
        int length = 0, error = 0;
        std::unique_ptr<MYSOFA_EASY, SofaCloser> sofa (mysofa_open_advanced (path.toRawUTF8(), (float) rate, &length, &error, false, 0.5f, 0.01f));
        return length;
    }

    /** The reserve for the largest model delay at the largest head (800 mm). */
    int modelReserve (double rate)
    {
        return (int) std::ceil (modelRight * rate * (0.0223 * 0.8 + 0.002942) / 1000.0);
    }

    struct DecoderTest : ::testing::Test
    {
        SofaTestFiles files;
        std::unique_ptr<AmbisonicBinauralDecoder> decoder;
        double rate = 48000.0;

        void load (const juce::String& hrtfPath, double sampleRate)
        {
            rate = sampleRate;
            decoder = std::make_unique<AmbisonicBinauralDecoder> (juce::File (files.write ("itd.sofa", constantModel())));
            decoder->setHrtfFile (juce::File (hrtfPath));
            decoder->prepare (rate, blockSize);
            decoder->setCrossfadeDuration (0.0);
            ASSERT_TRUE (pumpMessagesUntil ([this] { return decoder->getFilterBuildCount() >= 1; })) << "no build after both loads";
            // The second load's rebuild, if the two loads ended apart: prepare asks for a build,
            // and so does each load as it ends.
            ASSERT_TRUE (pumpMessagesUntil ([this] { return decoder->getFilterBuildRequestCount() >= 3; })) << "a load never ended";
            settle();
        }

        void settle()
        {
            room_effect_test::settle ([this] (int i) -> ConvolutionSlot& { return decoder->getConvolutionSlot (i); }, 18,
                                      [this] { run (-1, blockSize); });
        }

        /** Both ears for an impulse on Ambisonic channel `channel` (none for -1), from a cleared
            state. */
        std::array<std::vector<float>, 2> run (int channel, int length)
        {
            std::array<std::vector<float>, 2> out;
            for (auto& o : out)
                o.assign ((size_t) length, 0.0f);

            juce::AudioBuffer<float> input (9, blockSize), output (2, blockSize);

            for (int done = 0; done < length; done += blockSize)
            {
                const auto n = juce::jmin (blockSize, length - done);
                input.clear();
                if (done == 0 && channel >= 0)
                    input.setSample (channel, 0, 1.0f);

                juce::AudioBuffer<float> in (input.getArrayOfWritePointers(), 9, n), o (output.getArrayOfWritePointers(), 2, n);
                decoder->process (in, o);

                for (size_t ear = 0; ear < 2; ++ear)
                    std::copy (o.getReadPointer ((int) ear), o.getReadPointer ((int) ear) + n, out[ear].begin() + done);
            }

            return out;
        }

        /** Every filter, read through the decoder as its response to an impulse on one channel,
            matches the reference; beyond it the output is silent. */
        void expectFilters (const Reference& expected)
        {
            EXPECT_EQ (decoder->getFilterLength(), expected.length);

            for (int k = 0; k < 9; ++k)
            {
                decoder->reset();
                const auto out = run (k, expected.length + 64);

                for (size_t ear = 0; ear < 2; ++ear)
                {
                    auto padded = expected.filters[2 * (size_t) k + ear];
                    padded.resize ((size_t) expected.length + 64, 0.0);
                    const auto [error, peak] = room_effect_test::compare (out[ear], padded);
                    EXPECT_GT (peak, 0.0);
                    EXPECT_LT (error, 2.0e-6 * std::max (1.0, peak)) << "channel " << k << ", ear " << ear;
                }
            }
        }
    };

    struct ShiftCase
    {
        const char* name;
        float fileLeft, fileRight;
        bool modelDelays;
        float headCircumference;   // mm
    };

    struct Shifts : DecoderTest, ::testing::WithParamInterface<ShiftCase> {};

    // The model's scale as the engine defines it: k and the scale rounded to single precision.
    float modelScale (float circumferenceMm, double rate)
    {
        const auto k = (float) ((double) circumferenceMm * 0.0223 / 1000.0 + 0.002942);
        return (float) ((double) k * rate / 1000.0);
    }
}

TEST_P (Shifts, FiltersMatchAnIndependentComputation)
{
    const auto c = GetParam();
    const auto path = files.write ("hrtf.sofa", hrtfSet (c.fileLeft, c.fileRight));
    load (path, 48000.0);

    if (c.modelDelays)
    {
        // Switching the delay source rebuilds at once when both data sets are there.
        const auto builds = decoder->getFilterBuildCount();
        decoder->itdModel.headCircumference = c.headCircumference;
        decoder->useItdModel = true;
        decoder->buildDecoderFilters();
        EXPECT_EQ (decoder->getFilterBuildCount(), builds + 1);
        settle();
    }

    // File delays are truncated (2.9 shifts by 2, 3.99 by 3); a negative one cannot be realised
    // and shifts by 0; none goes beyond 0.1 s. Model delays are the model's values times the
    // head's scale, truncated.
    const auto scale = modelScale (c.headCircumference, rate);
    const auto longest = (int) (0.1 * rate);
    auto fileShift = [longest] (float delay) { return std::clamp ((int) std::min (delay, 1.0e9f), 0, longest); };
    const ShiftFunction shifts = [&] (double, double) -> std::array<int, 2>
    {
        if (c.modelDelays)
            return { (int) (modelLeft * scale), (int) (modelRight * scale) };

        return { fileShift (c.fileLeft), fileShift (c.fileRight) };
    };

    // F + max (file reserve, model reserve) + 1, grown when a shift does not fit.
    const auto f = responseLengthOf (path, rate);
    const auto length = f + std::max (fileShift (std::max (c.fileLeft, c.fileRight)), modelReserve (rate)) + 1;
    expectFilters (reference (path, rate, length, shifts));
}

INSTANTIATE_TEST_SUITE_P (Cases, Shifts, ::testing::Values (
    ShiftCase { "FileDelays", 2.9f, 3.99f, false, 575.0f },
    ShiftCase { "NegativeFileDelay", -2.5f, 1.0f, false, 575.0f },
    ShiftCase { "ImplausibleFileDelay", 3.0e4f, 1.0f, false, 575.0f },   // 0.625 s: loads, beyond any head
    ShiftCase { "ModelDelays", 0.0f, 0.0f, true, 575.0f },
    ShiftCase { "ModelDelaysBeyondTheReserve", 0.0f, 0.0f, true, 1600.0f }),
    [] (const ::testing::TestParamInfo<ShiftCase>& c) { return std::string (c.param.name); });

TEST_F (DecoderTest, ShippedKemarSetWithoutDelays)
{
    load (kemarPath(), 44100.0);

    const auto f = responseLengthOf (kemarPath(), rate);
    const auto reserve = modelReserve (rate);
    const auto expected = reference (kemarPath(), rate, f + reserve + 1, [] (double, double) { return std::array<int, 2> {}; });
    expectFilters (expected);

    // Channel 0 has gain 1 everywhere: its filters are the plain sums of the twelve HRIRs, and
    // with no delays their last reserve + 1 samples are zero.
    decoder->reset();
    const auto out = run (0, expected.length);
    for (size_t ear = 0; ear < 2; ++ear)
    {
        double peak = 0.0, tail = 0.0;
        for (size_t i = 0; i < out[ear].size(); ++i)
        {
            auto& largest = i < (size_t) f ? peak : tail;
            largest = std::max (largest, (double) std::abs (out[ear][i]));
        }

        EXPECT_GT (peak, 0.1);
        EXPECT_LT (tail, 1.0e-6 * peak) << "ear " << ear;
    }
}

TEST_F (DecoderTest, SilentBeforePrepare)
{
    AmbisonicBinauralDecoder unprepared (juce::File ("/nowhere/itd.sofa"));
    juce::AudioBuffer<float> input (9, 64), output (2, 64);

    for (int k = 0; k < 9; ++k)
        juce::FloatVectorOperations::fill (input.getWritePointer (k), 0.5f, 64);
    for (int ear = 0; ear < 2; ++ear)
        juce::FloatVectorOperations::fill (output.getWritePointer (ear), 1.0f, 64);

    unprepared.process (input, output);
    EXPECT_EQ (output.getMagnitude (0, 64), 0.0f);
    EXPECT_EQ (unprepared.getFilterBuildCount(), 0);
}

TEST_F (DecoderTest, ActiveChannelsOnly)
{
    load (files.write ("hrtf.sofa", hrtfSet (0.0f, 0.0f)), 48000.0);
    decoder->numChannels = 1;

    // An impulse on channel 3 is not decoded; channel 0 still is.
    decoder->reset();
    const auto ignored = run (3, 128);
    EXPECT_EQ (*std::max_element (ignored[0].begin(), ignored[0].end()), 0.0f);
    EXPECT_EQ (*std::min_element (ignored[0].begin(), ignored[0].end()), 0.0f);

    decoder->reset();
    const auto heard = run (0, 128);
    EXPECT_NE (*std::max_element (heard[1].begin(), heard[1].end()), 0.0f);
}

TEST_F (DecoderTest, SilentUntilItsFiltersAreBuilt)
{
    // Prepared, with both files on their way; no message is pumped, so neither load is taken
    // over and nothing is built: every channel must be silent, not passed through.
    decoder = std::make_unique<AmbisonicBinauralDecoder> (juce::File (files.write ("itd.sofa", constantModel())));
    decoder->setHrtfFile (juce::File (files.write ("hrtf.sofa", hrtfSet (0.0f, 0.0f))));
    decoder->prepare (rate, blockSize);

    for (int k = 0; k < 9; ++k)
    {
        const auto out = run (k, 2 * blockSize);
        for (size_t ear = 0; ear < 2; ++ear)
            EXPECT_EQ (*std::max_element (out[ear].begin(), out[ear].end()), *std::min_element (out[ear].begin(), out[ear].end())) << "channel " << k;
        EXPECT_EQ (out[0].front(), 0.0f);
    }

    EXPECT_EQ (decoder->getFilterBuildCount(), 0);
}

// A channel above a lowered order is not run; when the order rises again, the input it held
// from before never plays.
TEST_F (DecoderTest, ChannelsThatComeBackStartFromSilence)
{
    load (files.write ("hrtf.sofa", hrtfSet (0.0f, 0.0f)), 48000.0);
    decoder->reset();
    const auto heard = run (3, 128);

    // An impulse on the last sample of a block: its filters ring on into the next blocks.
    juce::AudioBuffer<float> input (9, blockSize), output (2, blockSize);
    input.clear();
    input.setSample (3, blockSize - 1, 1.0f);
    decoder->process (input, output);

    decoder->setNumChannels (1);
    decoder->setCrossfadeDuration (0.05);
    input.clear();
    decoder->process (input, output);

    decoder->setNumChannels (4);
    decoder->process (input, output);
    EXPECT_EQ (output.getMagnitude (0, blockSize), 0.0f);

    // Its filters fade back in.
    decoder->setCrossfadeDuration (0.0);
    settle();
    decoder->reset();
    EXPECT_EQ (run (3, 128), heard);
}

TEST_F (DecoderTest, BuildsFromTwoThreadsWhileTheAudioThreadPlays)
{
    const auto path = files.write ("hrtf.sofa", hrtfSet (2.9f, 3.99f));
    load (path, 48000.0);

    // Builds on two updating threads (one also switching the delay source and the head size)
    // while this thread plays blocks: builds are serialised, and each hands all 18 filters over.
    std::atomic<int> running { 2 };
    std::thread plain ([&]
    {
        for (int i = 0; i < 100; ++i)
            decoder->buildDecoderFilters();
        --running;
    });
    std::thread switching ([&]
    {
        for (int i = 0; i < 100; ++i)
        {
            decoder->useItdModel = i % 2 == 0;
            decoder->itdModel.headCircumference = i % 3 == 0 ? 800.0f : 575.0f;
            decoder->buildDecoderFilters();
        }
        --running;
    });

    while (running.load() > 0)
        run (0, blockSize);

    plain.join();
    switching.join();

    decoder->useItdModel = false;
    decoder->buildDecoderFilters();
    settle();

    const auto f = responseLengthOf (path, rate);
    expectFilters (reference (path, rate, f + modelReserve (rate) + 1, [] (double, double) { return std::array<int, 2> { 2, 3 }; }));
}
