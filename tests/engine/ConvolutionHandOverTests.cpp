#include <cmath>
#include <random>

#include "ConvolutionTestSupport.h"

using namespace convolution_test;

namespace
{
    constexpr double rate = 48000.0;
    constexpr int fadeSamples = 2400;  // the default 0.05 s at 48 kHz

    std::vector<float> noise (size_t length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        std::vector<float> x (length);

        for (auto& s : x)
            s = dist (rng);

        return x;
    }

    /** Output sample n of x convolved with ir, in double. */
    double convolvedAt (const std::vector<float>& x, const juce::AudioBuffer<float>& ir, size_t n)
    {
        const auto* h = ir.getReadPointer (0);
        const auto taps = juce::jmin ((size_t) ir.getNumSamples(), n + 1);
        double sum = 0.0;

        for (size_t k = 0; k < taps; ++k)
            sum += (double) h[k] * (double) x[n - k];

        return sum;
    }

    void process (ConvolutionSlot& slot, std::vector<float>& signal, size_t start, int numSamples)
    {
        float* channel = signal.data() + start;
        slot.process (juce::dsp::AudioBlock<float> (&channel, 1, (size_t) numSamples));
    }

    struct HandOverCase
    {
        int irLength, blockSize, blocksBeforeChange;
    };

    void PrintTo (const HandOverCase& c, std::ostream* os)
    {
        *os << "response " << c.irLength << ", block " << c.blockSize << ", change after " << c.blocksBeforeChange << " blocks";
    }
}

//==============================================================================
/** A response that replaces another carries on from the input the old one heard: from the end
    of the fade the output is the new response applied to all the input, from sample 0, and
    during the fade it is the linear blend of the two complete outputs. */
class ConvolutionHandOver : public ::testing::TestWithParam<HandOverCase> {};

TEST_P (ConvolutionHandOver, NewResponsePlaysAsIfItHadHeardAllTheInput)
{
    const auto [irLength, blockSize, blocksBeforeChange] = GetParam();
    const auto oldIr = randomIr (irLength, 1), newIr = randomIr (irLength, 2);

    ConvolutionSlot slot;
    slot.prepare (rate, blockSize);

    // The first response fades in over silence, so that everything after it is heard in full.
    handOver (slot, juce::AudioBuffer<float> (oldIr), blockSize);
    const auto lead = (size_t) (((fadeSamples + blockSize) / blockSize + 1) * blockSize);
    const auto change = lead + (size_t) (blocksBeforeChange * blockSize);

    // What a stage still owes reaches at most two of its largest partitions (32 blocks) ahead.
    const auto checked = (size_t) juce::jmin (fadeSamples + 64 * juce::nextPowerOfTwo (blockSize) + irLength, fadeSamples + 40000);
    const auto total = change + (size_t) blockSize + checked;
    auto x = noise (total, 3);
    std::fill (x.begin(), x.begin() + (std::ptrdiff_t) lead, 0.0f);
    auto y = x;

    size_t done = 0;

    for (; done < change; done += (size_t) blockSize)
        process (slot, y, done, blockSize);

    // Handed over before this block, passed on after it, installed by the next.
    slot.setImpulseResponse (juce::AudioBuffer<float> (newIr));
    process (slot, y, done, blockSize);
    done += (size_t) blockSize;
    waitForLoader (slot.getConvolution());
    const auto install = done;

    for (; done + (size_t) blockSize <= total; done += (size_t) blockSize)
        process (slot, y, done, blockSize);

    // Float rounding of sums of irLength products of values up to 0.5.
    const auto tolerance = 2.0e-6 * std::sqrt ((double) irLength) + 1.0e-6;
    double worst = 0.0;
    size_t worstAt = 0;

    for (auto n = install; n < done; ++n)
    {
        const auto i = (double) (n - install);
        const auto weight = i < fadeSamples ? (i + 1.0) / fadeSamples : 1.0;
        auto expected = weight * convolvedAt (x, newIr, n);

        if (weight < 1.0)
            expected += (1.0 - weight) * convolvedAt (x, oldIr, n);

        if (const auto error = std::abs (y[n] - expected); error > worst)
        {
            worst = error;
            worstAt = n - install;
        }
    }

    EXPECT_LT (worst, tolerance) << "worst at sample " << worstAt << " after the install";
}

static std::vector<HandOverCase> handOverCases()
{
    std::vector<HandOverCase> cases;

    // Direct-path responses (time domain and partitioned), a decoder filter and a room channel,
    // changed after a few blocks and after more input than the response is long.
    for (auto irLength : { 40, 256, 1024, 24000 })
        for (auto blockSize : { 32, 256, 1000 })
        {
            cases.push_back ({ irLength, blockSize, 3 });
            cases.push_back ({ irLength, blockSize, irLength / blockSize + 5 });
        }

    return cases;
}

INSTANTIATE_TEST_SUITE_P (Lengths, ConvolutionHandOver, ::testing::ValuesIn (handOverCases()));

//==============================================================================
TEST (ConvolutionHandOver, OfflineFirstResponsePassedDuringTheWaitPlaysAtFullWeightRealTimeFadesIn)
{
    constexpr int blockSize = 128;
    const auto ir = randomIr (300, 4);
    const auto x = noise (4 * fadeSamples, 5);

    for (const auto offline : { true, false })
    {
        SCOPED_TRACE (offline ? "offline" : "real time");
        ConvolutionSlot slot;
        slot.getConvolution().setOffline (offline);
        slot.prepare (rate, blockSize);

        // As an offline host's wait does before the block. In real time the response goes on
        // after the first block, which plays nothing, and fades in from the second.
        slot.setImpulseResponse (juce::AudioBuffer<float> (ir));
        slot.passFirstResponse();
        waitForLoader (slot.getConvolution());

        auto y = x;
        for (size_t done = 0; done + blockSize <= y.size(); done += blockSize)
        {
            process (slot, y, done, blockSize);
            waitForLoader (slot.getConvolution());
        }

        double worst = 0.0;

        for (size_t n = 0; n < y.size(); ++n)
            worst = std::max (worst, std::abs (y[n] - convolvedAt (x, ir, n)));

        if (offline)
            EXPECT_LT (worst, 1.0e-4);
        else
            EXPECT_GT (worst, 0.1) << "the start-up fade-in is gone in real time";

        // From the end of the fade on, both play the full response.
        double late = 0.0;

        for (auto n = (size_t) (2 * fadeSamples); n < y.size(); ++n)
            late = std::max (late, std::abs (y[n] - convolvedAt (x, ir, n)));

        EXPECT_LT (late, 1.0e-4);
    }
}

TEST (ConvolutionHandOver, OfflineResponseAfterSoundStillFadesIn)
{
    // Sound already went by unheard: starting at full weight would start mid-waveform.
    constexpr int blockSize = 128;
    ConvolutionSlot slot;
    slot.getConvolution().setOffline (true);
    slot.prepare (rate, blockSize);

    auto y = noise (blockSize, 6);
    process (slot, y, 0, blockSize);

    slot.setImpulseResponse (makeIr ({ 1.0f }));
    slot.passFirstResponse();
    EXPECT_FALSE (slot.getConvolution().isLoadPending());

    auto silence = std::vector<float> ((size_t) blockSize, 0.0f);
    process (slot, silence, 0, blockSize);
    waitForLoader (slot.getConvolution());

    auto z = std::vector<float> ((size_t) blockSize, 1.0f);
    process (slot, z, 0, blockSize);
    EXPECT_NEAR (z[0], 1.0f / fadeSamples, 1.0e-6);
}

//==============================================================================
TEST (DroppedChannelFade, DroppedChannelsRampToSilenceThenStop)
{
    DroppedChannelFade<4> fade;
    EXPECT_EQ (fade.update (4, 8), 4);
    fade.advance (4);

    // 4 -> 1: channels 1 to 3 run on for 8 samples, falling to 0 on the last one.
    EXPECT_EQ (fade.update (1, 8), 4);
    std::vector<float> full (4, 1.0f), dropped (4, 1.0f);
    fade.apply (0, full.data(), 0, 4);
    fade.apply (2, dropped.data(), 0, 4);
    EXPECT_EQ (full, std::vector<float> (4, 1.0f));
    EXPECT_EQ (dropped, (std::vector<float> { 7.0f / 8, 6.0f / 8, 5.0f / 8, 4.0f / 8 }));
    fade.advance (4);

    // The second block: 1 -> 0 while the others still fade; channel 0 starts its own fade.
    EXPECT_EQ (fade.update (0, 8), 4);
    std::vector<float> second (4, 1.0f), first (4, 1.0f);
    fade.apply (3, second.data(), 0, 4);
    fade.apply (0, first.data(), 0, 4);
    EXPECT_EQ (second, (std::vector<float> { 3.0f / 8, 2.0f / 8, 1.0f / 8, 0.0f }));
    EXPECT_EQ (first, (std::vector<float> { 7.0f / 8, 6.0f / 8, 5.0f / 8, 4.0f / 8 }));
    fade.advance (4);

    EXPECT_EQ (fade.update (0, 8), 1);
    fade.advance (4);
    EXPECT_EQ (fade.update (0, 8), 0);

    // Raised again: the channels play in full; a zero-length fade stops them at once.
    EXPECT_EQ (fade.update (3, 8), 3);
    std::vector<float> back (4, 1.0f);
    fade.apply (2, back.data(), 0, 4);
    EXPECT_EQ (back, std::vector<float> (4, 1.0f));
    EXPECT_EQ (fade.update (1, 0), 1);
}
