#include <gtest/gtest.h>

#include <complex>
#include <vector>

#include "engine/ReverbEqualiser.h"

namespace
{
    using Complex = std::complex<double>;
    constexpr double rate = 48000.0;
    constexpr int blockSize = 512;

    /** Second-order Butterworth sections (Q = 1 / sqrt 2) mapped by the bilinear transform with
        the cut-off prewarped: the analog prototype at s = j tan (w / 2) / tan (wc / 2). */
    Complex analogS (double frequency, double cutoff)
    {
        return { 0.0, std::tan (juce::MathConstants<double>::pi * frequency / rate) / std::tan (juce::MathConstants<double>::pi * cutoff / rate) };
    }

    Complex lowPass (double f, double cutoff)
    {
        const auto s = analogS (f, cutoff);
        return 1.0 / (s * s + std::sqrt (2.0) * s + 1.0);
    }

    Complex highPass (double f, double cutoff)
    {
        const auto s = analogS (f, cutoff);
        return s * s / (s * s + std::sqrt (2.0) * s + 1.0);
    }

    Complex expectedResponse (double f, float low, float med, float high)
    {
        return (double) low * lowPass (f, 500.0) + (double) med * highPass (f, 500.0) * lowPass (f, 2000.0)
             + (double) high * highPass (f, 2000.0);
    }

    /** The impulse responses of both ears, long enough for the filters to have died away. */
    std::vector<std::vector<float>> impulseResponses (ReverbEqualiser& eq, int length, bool leftOnly = false)
    {
        std::vector<std::vector<float>> out (2, std::vector<float> ((size_t) length));
        juce::AudioBuffer<float> block (2, blockSize);

        for (int done = 0; done < length; done += blockSize)
        {
            block.clear();
            if (done == 0)
            {
                block.setSample (0, 0, 1.0f);
                if (! leftOnly)
                    block.setSample (1, 0, 1.0f);
            }

            eq.process (block);
            for (int ear = 0; ear < 2; ++ear)
                std::copy (block.getReadPointer (ear), block.getReadPointer (ear) + blockSize, out[(size_t) ear].begin() + done);
        }

        return out;
    }

    Complex spectrumAt (const std::vector<float>& h, double f)
    {
        Complex sum;
        for (size_t n = 0; n < h.size(); ++n)
            sum += (double) h[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * f * (double) n / rate);
        return sum;
    }

    struct GainCase
    {
        float low, med, high;
    };

    struct Bands : ::testing::TestWithParam<GainCase> {};

    constexpr double probes[] = { 20.0, 200.0, 500.0, 1000.0, 2000.0, 4000.0, 12000.0 };
}

TEST_P (Bands, ResponseIsTheWeightedSumOfTheThreeBands)
{
    const auto c = GetParam();
    ReverbEqualiser eq;
    eq.prepare (rate, blockSize);
    eq.lowGain = c.low;
    eq.medGain = c.med;
    eq.highGain = c.high;

    const auto h = impulseResponses (eq, 16 * blockSize);

    for (const auto f : probes)
        for (int ear = 0; ear < 2; ++ear)
        {
            const auto expected = expectedResponse (f, c.low, c.med, c.high);
            EXPECT_LT (std::abs (spectrumAt (h[(size_t) ear], f) - expected), 1.0e-4 * std::max (1.0, std::abs (expected)))
                << f << " Hz, ear " << ear << ", gains " << c.low << "/" << c.med << "/" << c.high;
        }
}

INSTANTIATE_TEST_SUITE_P (Gains, Bands, ::testing::Values (
    GainCase { 1.0f, 1.0f, 1.0f },
    GainCase { 1.0f, 0.0f, 0.0f },       // each band alone
    GainCase { 0.0f, 1.0f, 0.0f },
    GainCase { 0.0f, 0.0f, 1.0f },
    GainCase { 5.62f, 1.0f, 1.0f },      // +15 dB on one band scales only its share
    GainCase { 1.0f, 0.01f, 5.62f }));

TEST (ReverbEqualiser, UnitGainsPassDcButNotTheCrossovers)
{
    // The Butterworth bands do not sum flat: exact at DC, off near the crossovers.
    ReverbEqualiser eq;
    eq.prepare (rate, blockSize);
    const auto h = impulseResponses (eq, 16 * blockSize);

    EXPECT_NEAR (std::abs (spectrumAt (h[0], 0.0)), 1.0, 1.0e-4);   // single-precision filters
    for (const auto f : { 500.0, 2000.0 })
        EXPECT_GT (std::abs (20.0 * std::log10 (std::abs (spectrumAt (h[0], f)))), 1.0) << f << " Hz";
}

TEST (ReverbEqualiser, EarsKeepSeparateStatesThatPrepareNeverClears)
{
    ReverbEqualiser fresh, eq;
    fresh.prepare (rate, blockSize);
    eq.prepare (rate, blockSize);

    // A signal on the left only: the right stays silent, and its filters untouched, so its
    // later impulse response is that of a fresh equaliser, sample for sample.
    const auto left = impulseResponses (eq, 4 * blockSize, true);
    EXPECT_EQ (*std::max_element (left[1].begin(), left[1].end()), 0.0f);
    EXPECT_EQ (*std::min_element (left[1].begin(), left[1].end()), 0.0f);
    EXPECT_EQ (impulseResponses (eq, 4 * blockSize)[1], impulseResponses (fresh, 4 * blockSize)[1]);

    // A new rate keeps what the filters hold: a block of silence still rings.
    juce::AudioBuffer<float> block (2, blockSize);
    for (int ear = 0; ear < 2; ++ear)
        juce::FloatVectorOperations::fill (block.getWritePointer (ear), 1.0f, blockSize);
    eq.process (block);
    eq.prepare (44100.0, blockSize);
    block.clear();
    eq.process (block);
    EXPECT_GT (block.getMagnitude (0, 0, 8), 0.0f);
    EXPECT_GT (block.getMagnitude (1, 0, 8), 0.0f);
}

TEST (ReverbEqualiser, ChannelsAboveTheEarsAreLeftAlone)
{
    ReverbEqualiser eq;
    eq.prepare (rate, blockSize);
    eq.lowGain = 0.0f;
    juce::AudioBuffer<float> block (3, blockSize);
    for (int ch = 0; ch < 3; ++ch)
        juce::FloatVectorOperations::fill (block.getWritePointer (ch), 0.25f, blockSize);

    eq.process (block);
    EXPECT_EQ (block.getMagnitude (2, 0, blockSize), 0.25f);
    EXPECT_LT (block.getMagnitude (0, blockSize - 8, 8), 0.25f);
}
