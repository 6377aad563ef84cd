#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#include "ProcessorFixture.h"
#include "core/Decibels.h"
#include "core/HandlerDeferral.h"

/** The chain with the room effect bypassed, so the direct path can be checked against closed
    forms; the room effect has tests of its own. No HRTF set is beside the unit tests, and a
    direct path without one is silent: its HRIR filtering is bypassed (a switch that preparing
    applies), which leaves the interaural delays, 0 without data. */
class DirectPathFixture : public ProcessorFixture
{
protected:
    void prepare (int numInputs = 2)
    {
        setSwitch ("B4", true);
        ProcessorFixture::prepare (numInputs);
        setSwitch ("B6", true);
    }
};

using Chain = DirectPathFixture;

namespace
{
    bool identical (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
    {
        if (a.getNumChannels() != b.getNumChannels() || a.getNumSamples() != b.getNumSamples())
            return false;

        for (int ch = 0; ch < a.getNumChannels(); ++ch)
            if (std::memcmp (a.getReadPointer (ch), b.getReadPointer (ch), sizeof (float) * (size_t) a.getNumSamples()) != 0)
                return false;

        return true;
    }

    juce::AudioBuffer<float> noise (int n, float level = 3.0f)
    {
        juce::Random random (42);
        juce::AudioBuffer<float> b (2, n);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < n; ++i)
                b.setSample (ch, i, (random.nextFloat() * 2.0f - 1.0f) * level);

        return b;
    }
}

TEST_F (Chain, BlocksThatCannotBeProcessedPassUntouched)
{
    // Before any preparation every block passes, clipping level or not.
    const auto loud = noise (blockSize);
    EXPECT_TRUE (identical (run (loud), loud));

    prepare();
    const auto tooLong = noise (blockSize + 1);
    EXPECT_TRUE (identical (run (tooLong), tooLong));
    EXPECT_FALSE (processor->clipFlag.load());
}

TEST_F (Chain, BypassIsBitIdenticalAndLeavesStateAlone)
{
    prepare();
    setSwitch ("B0", true);

    const auto loud = noise (blockSize);
    EXPECT_TRUE (identical (run (loud), loud));
    EXPECT_FALSE (processor->clipFlag.load());

    // The distance gain did not move while bypassed: the first processed block is still the
    // first, and starts where the gain is set (0.1 / 0.3 at the default distance).
    setSwitch ("B0", false);
    const auto out = run (constantBlock (0.5f, 0.5f));
    EXPECT_NEAR (out.getSample (0, 0), 0.5f * 0.1f / 0.3f, 1.0e-6f);
}

TEST_F (Chain, FirstBlocksStartAtTheSetDistanceGainAndLaterChangesRamp)
{
    // Until the host's pace is known, a block after the preparation may be the first of an
    // export that runs ahead of the clock: it plays at full weight from its first sample, as
    // the convolutions do. A change after that ramps over its block.
    for (const float exponent : { 1.0f, 0.0f })
    {
        SetUp();
        prepare();
        setPlain ("F3", exponent);

        const float target = std::pow (0.1f, exponent) / std::pow (0.3f, exponent);
        const auto out = run (constantBlock (0.5f, 0.5f));

        for (int k : { 0, blockSize / 2, blockSize - 1 })
            EXPECT_NEAR (out.getSample (0, k), 0.5f * target, 1.0e-6f) << "exponent " << exponent;

        setPlain ("F9", 0.6f);
        const float halved = std::pow (0.1f, exponent) / std::pow (0.6f, exponent);
        const auto ramped = run (constantBlock (0.5f, 0.5f));

        for (int k : { 1, blockSize / 2, blockSize - 1 })
            EXPECT_NEAR (ramped.getSample (0, k), 0.5f * (target + (halved - target) * (float) k / blockSize), 1.0e-5f)
                << "exponent " << exponent;

        // Prepared again (a host does after an export) with the distance changed meanwhile:
        // its first block too starts where the gain is set.
        setPlain ("F9", 0.3f);
        prepare();
        const auto again = run (constantBlock (0.5f, 0.5f));

        for (int k : { 0, blockSize / 2, blockSize - 1 })
            EXPECT_NEAR (again.getSample (0, k), 0.5f * target, 1.0e-6f) << "exponent " << exponent << ", prepared again";
    }
}

struct DistanceCase
{
    float distance, minDistance, maxDistance, exponent, expectedGain;
};

class DistanceGain : public DirectPathFixture, public ::testing::WithParamInterface<DistanceCase> {};

TEST_P (DistanceGain, ClampsDistanceToAttenuationRange)
{
    const auto c = GetParam();
    prepare();
    setPlain ("F9", c.distance);
    setPlain ("F11", c.minDistance);
    setPlain ("F12", c.maxDistance);
    setPlain ("F3", c.exponent);
    setInt ("I4", 1);

    EXPECT_NEAR (steadyOutput (0.25f, 0.0f), 0.25f * c.expectedGain, 1.0e-6f);
}

INSTANTIATE_TEST_SUITE_P (Cases, DistanceGain, ::testing::Values (
    DistanceCase { 2.0f, 1.0f, 10.0f, 1.0f, 0.5f },          // inside the range: dMin / d
    DistanceCase { 0.5f, 1.0f, 10.0f, 1.0f, 1.0f },          // closer than the minimum: unity
    DistanceCase { 9.0f, 0.5f, 4.0f, 2.0f, 0.015625f },      // beyond the maximum: (dMin / dMax)^e
    DistanceCase { 3.0f, 2.0f, 1.0f, 1.0f, 2.0f },           // minimum above maximum: d = dMax, gain above 1
    DistanceCase { 7.0f, 0.1f, 10.0f, 0.0f, 1.0f }));        // exponent 0: distance has no effect

TEST_F (Chain, BypassDistGainHoldsTheLastGainAndRampsOnRelease)
{
    prepare();
    setInt ("I4", 1);
    setPlain ("F11", 1.0f);
    setPlain ("F9", 2.0f);
    ASSERT_NEAR (steadyOutput (0.25f, 0.0f), 0.125f, 1.0e-6f);

    setSwitch ("B3", true);
    setPlain ("F9", 4.0f);
    const auto bypassed = run (constantBlock (0.25f, 0.0f));
    EXPECT_EQ (bypassed.getSample (0, 0), 0.25f);
    EXPECT_EQ (bypassed.getSample (0, blockSize - 1), 0.25f);

    // Released: ramps from the gain of the last attenuated block (0.5) to the new one (0.25).
    setSwitch ("B3", false);
    const auto released = run (constantBlock (0.25f, 0.0f));
    EXPECT_NEAR (released.getSample (0, 0), 0.125f, 1.0e-6f);
    EXPECT_NEAR (released.getSample (0, blockSize / 2), 0.25f * (0.5f - 0.25f * 0.5f), 1.0e-6f);
}

TEST_F (Chain, ResetKeepsDistanceGains)
{
    prepare();
    setInt ("I4", 1);
    ASSERT_GT (steadyOutput (0.3f, 0.0f), 0.0f);

    // A fade in would start from 0; the tolerance only allows for a convolution that the
    // background loader may or may not have replaced by the same response built anew.
    processor->reset();
    const auto out = run (constantBlock (0.3f, 0.0f));
    EXPECT_NEAR (out.getSample (0, 0), out.getSample (0, blockSize - 1), 1.0e-6f);

    // A second preparation does not fade in again either.
    processor->prepareToPlay (rate, blockSize);
    const auto again = run (constantBlock (0.3f, 0.0f));
    EXPECT_NEAR (again.getSample (0, 0), out.getSample (0, 0), 1.0e-6f);
}

struct MappingCase
{
    int inputs, mapping;
    float wetPercent, expectedLeft, expectedRight;
};

class ChannelMapping : public DirectPathFixture, public ::testing::WithParamInterface<MappingCase> {};

TEST_P (ChannelMapping, ChoosesTheSource)
{
    const auto c = GetParam();
    prepare (c.inputs);
    setSwitch ("B3", true);
    setInt ("I4", c.mapping);
    setPlain ("F2", c.wetPercent);

    // With one input the wrappers hand channel 1 over cleared.
    const float right = c.inputs == 2 ? 0.4f : 0.0f;
    EXPECT_NEAR (steadyOutput (0.2f, right, 0), c.expectedLeft, 1.0e-6f);
    EXPECT_NEAR (steadyOutput (0.2f, right, 1), c.expectedRight, 1.0e-6f);
}

// The direct path is not rendered yet: it carries the source to both ears unchanged.
INSTANTIATE_TEST_SUITE_P (Cases, ChannelMapping, ::testing::Values (
    MappingCase { 2, 1, 100.0f, 0.2f, 0.2f },
    MappingCase { 2, 2, 100.0f, 0.4f, 0.4f },
    MappingCase { 2, 3, 100.0f, 0.3f, 0.3f },
    MappingCase { 1, 2, 100.0f, 0.2f, 0.2f },
    MappingCase { 1, 3, 100.0f, 0.2f, 0.2f },
    MappingCase { 1, 2, 50.0f, 0.2f, 0.1f }));   // the dry part is heard on the left only

TEST_F (Chain, WetMixesProcessedWithUntouchedInput)
{
    prepare();
    setSwitch ("B3", true);
    setInt ("I4", 1);
    setPlain ("F4", 6.0f);

    const float processed = 0.2f * decibelsToGain (6.0f);

    setPlain ("F2", 0.0f);
    EXPECT_EQ (steadyOutput (0.2f, -0.1f, 0), 0.2f);   // gain never touches the dry part
    EXPECT_EQ (steadyOutput (0.2f, -0.1f, 1), -0.1f);

    setPlain ("F2", 100.0f);
    EXPECT_NEAR (steadyOutput (0.2f, -0.1f, 1), processed, 1.0e-6f);

    // A host may store 150 %: the mix limits it to 100 %.
    param ("F2").setValue (1.5f);
    EXPECT_NEAR (steadyOutput (0.2f, -0.1f, 1), processed, 1.0e-6f);

    // Wet 0 still clips the dry signal.
    setPlain ("F2", 0.0f);
    EXPECT_EQ (steadyOutput (1.5f, 0.0f, 0), 1.0f);
    EXPECT_TRUE (processor->clipFlag.load());
}

TEST_F (Chain, ReverbOnlyActsOnlyWithTheReverbRunning)
{
    prepare();
    setSwitch ("B3", true);
    setInt ("I4", 1);
    setSwitch ("B7", true);

    // The reverb is bypassed (by the fixture): "Reverb Only" leaves the direct path alone.
    EXPECT_EQ (steadyOutput (0.2f, 0.0f), 0.2f);

    // With the room effect running, the direct path is gone from the output.
    setSwitch ("B6", false);
    EXPECT_NE (steadyOutput (0.2f, 0.0f), 0.2f);
}

struct ClipCase
{
    float input, expected;
    bool flags;
};

class HardClip : public DirectPathFixture, public ::testing::WithParamInterface<ClipCase> {};

TEST_P (HardClip, LimitsToUnitRangeAndRaisesTheFlag)
{
    const auto c = GetParam();
    prepare();
    setSwitch ("B3", true);
    setInt ("I4", 1);

    const auto out = run (constantBlock (c.input, c.input));
    EXPECT_EQ (out.getSample (0, 3), c.expected);
    EXPECT_EQ (out.getSample (1, 3), c.expected);
    EXPECT_EQ (processor->clipFlag.load(), c.flags);
}

INSTANTIATE_TEST_SUITE_P (Cases, HardClip, ::testing::Values (
    ClipCase { 1.0f, 1.0f, false },
    ClipCase { -1.0f, -1.0f, false },
    ClipCase { 1.0000001f, 1.0f, true },
    ClipCase { -7.0f, -1.0f, true },
    // Non-finite input is silence from the chain's entry on: nothing is clipped.
    ClipCase { std::numeric_limits<float>::quiet_NaN(), 0.0f, false },
    ClipCase { std::numeric_limits<float>::infinity(), 0.0f, false }));

TEST_F (Chain, RecoversAfterNonFiniteInput)
{
    prepare();
    setSwitch ("B3", true);
    setInt ("I4", 1);
    run (constantBlock (std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity()));

    // Within a second the signal is back: no state in the chain keeps the fault alive.
    juce::AudioBuffer<float> out;
    for (int i = 0; i < (int) rate / blockSize; ++i)
        out = run (constantBlock (0.2f, 0.0f));

    EXPECT_NEAR (out.getSample (0, blockSize - 1), 0.2f, 1.0e-6f);
    EXPECT_NEAR (out.getSample (1, blockSize - 1), 0.2f, 1.0e-6f);
}

//==============================================================================
/** Non-finite samples at some places of one block; the others hold a signal. */
struct NonFiniteCase
{
    const char* name;
    float value;
    std::vector<std::pair<int, int>> places; // (channel, sample); empty: the whole block
};

void PrintTo (const NonFiniteCase& c, std::ostream* os) { *os << c.name; }

class NonFiniteInput : public ProcessorFixture, public ::testing::WithParamInterface<NonFiniteCase> {};

TEST_P (NonFiniteInput, IsSilenceWhereItEntersTheChain)
{
    // The whole chain, room effect included, against a second processor that is given zeros
    // in the bad samples' places: every output sample must be the same, before, during and
    // after the bad block, so no filter, delay line or convolution held the fault.
    const auto& c = GetParam();
    constexpr auto numBlocks = 40, badBlock = 3;

    auto reference = std::make_unique<PluginProcessor>();
    std::swap (processor, reference);
    prepare();
    std::swap (processor, reference);
    prepare();

    const auto signal = noise (blockSize * numBlocks, 0.5f);

    // Both take their responses over at the same block whatever the load: as an offline host
    // does, wait between blocks until the background work has settled.
    auto settle = [&]
    {
        ASSERT_TRUE (runMessageLoopUntil ([&]
        {
            HandlerDeferral::expediteWaitingPosts();
            return ! processor->isBackgroundWorkPending() && ! reference->isBackgroundWorkPending();
        }));
    };

    for (int b = 0; b < numBlocks; ++b)
    {
        settle();

        juce::AudioBuffer<float> block (2, blockSize), zeroed (2, blockSize);

        for (int ch = 0; ch < 2; ++ch)
        {
            block.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);
            zeroed.copyFrom (ch, 0, signal, ch, b * blockSize, blockSize);
        }

        if (b == badBlock)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    if (c.places.empty() || std::find (c.places.begin(), c.places.end(), std::make_pair (ch, i)) != c.places.end())
                    {
                        block.setSample (ch, i, c.value);
                        zeroed.setSample (ch, i, 0.0f);
                    }
        }

        const auto out = run (block);
        juce::MidiBuffer midi;
        reference->processBlock (zeroed, midi);

        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < blockSize; ++i)
                ASSERT_TRUE (std::isfinite (out.getSample (ch, i))) << "block " << b << ", channel " << ch << ", sample " << i;

        ASSERT_TRUE (identical (out, zeroed)) << "block " << b;
    }
}

INSTANTIATE_TEST_SUITE_P (Cases, NonFiniteInput, ::testing::Values (
    NonFiniteCase { "NanFirstSampleLeft", std::numeric_limits<float>::quiet_NaN(), { { 0, 0 } } },
    NonFiniteCase { "InfMidBlockRight", std::numeric_limits<float>::infinity(), { { 1, 31 } } },
    NonFiniteCase { "MinusInfLastSampleBoth", -std::numeric_limits<float>::infinity(), { { 0, 63 }, { 1, 63 } } },
    NonFiniteCase { "NanWholeBlock", std::numeric_limits<float>::quiet_NaN(), {} },
    NonFiniteCase { "InfWholeBlock", std::numeric_limits<float>::infinity(), {} }),
    [] (const auto& info) { return std::string (info.param.name); });
