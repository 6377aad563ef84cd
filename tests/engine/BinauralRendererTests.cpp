// The direct path against references computed here: fractional delays sample by sample, the
// one-block delay fade, the ear directions of acoustic parallax, the delay line's ring, and
// the rendered impulse responses of the shipped measured set against libmysofa's own lookup.

#include <atomic>
#include <cmath>
#include <memory>
#include <thread>

#include <gtest/gtest.h>
#include <mysofa.h>

#include "AllocationCounter.h"
#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "engine/BackgroundWork.h"
#include "engine/BinauralRenderer.h"
#include "engine/CircularBuffer.h"

namespace
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;

    double degrees (double radians) { return radians * 180.0 / juce::MathConstants<double>::pi; }
    double radians (double degrees) { return degrees * juce::MathConstants<double>::pi / 180.0; }

    juce::AudioBuffer<float> noiseBlock (int n, int seed)
    {
        juce::AudioBuffer<float> block (1, n);
        juce::Random random (seed);
        for (int i = 0; i < n; ++i)
            block.setSample (0, i, 2.0f * random.nextFloat() - 1.0f);
        return block;
    }

    /** The source x delayed by d samples, linearly interpolated, in double: x[t - d]. */
    double delayedSample (const std::vector<float>& history, int t, double d)
    {
        auto at = [&] (int i) { return i >= 0 && i < (int) history.size() ? (double) history[(size_t) i] : 0.0; };
        const auto lower = std::floor (d);
        const auto frac = d - lower;
        return (1.0 - frac) * at (t - (int) lower) + frac * at (t - (int) std::ceil (d));
    }

    /** A renderer on a small data set whose measurement m (SOFA azimuth 30 m degrees at
        elevation 0, as SofaTestFiles lays them out) has the delays (delayLeft + m, delayRight). */
    class RendererFixture : public ::testing::Test
    {
    protected:
        void load (float delayLeft, float delayRight)
        {
            auto set = SofaTestFiles::gridSet (rate, 1.0f, 8);
            for (int m = 0; m < set.numMeasurements; ++m)
                set.delays.insert (set.delays.end(), { delayLeft + (float) (m % 12), delayRight });

            renderer.sofaHandler.interpolationOff = true;   // each direction answers with its own delays
            renderer.bypassHrir = true;
            renderer.setHrtfFile (juce::File (files.write ("delays.sofa", set)));
            renderer.prepare (rate, blockSize);
            ASSERT_TRUE (pumpMessagesUntil ([] { return isBackgroundWorkSettled(); }));
        }

        /** Renders the next block of the source and keeps its history for the references. */
        juce::AudioBuffer<float> render (int n = blockSize)
        {
            const auto input = noiseBlock (n, seed++);
            for (int i = 0; i < n; ++i)
                history.push_back (input.getSample (0, i));

            juce::AudioBuffer<float> output (2, n);
            renderer.process (input, output);
            return output;
        }

        /** Largest difference of the last block from a fade between two delays per ear. */
        double errorAgainst (const juce::AudioBuffer<float>& output, const double (&from)[2], const double (&to)[2]) const
        {
            const auto n = output.getNumSamples();
            const auto start = (int) history.size() - n;
            double worst = 0.0;

            for (int ear = 0; ear < 2; ++ear)
                for (int k = 0; k < n; ++k)
                {
                    const auto w = (double) k / n;
                    const auto expected = (1.0 - w) * delayedSample (history, start + k, from[ear]) + w * delayedSample (history, start + k, to[ear]);
                    worst = std::max (worst, std::abs (expected - (double) output.getSample (ear, k)));
                }

            return worst;
        }

        void moveTo (double sofaAzimuthDegrees, bool force = false)
        {
            renderer.updatePosition (radians (-sofaAzimuthDegrees), 0.0, 1.0, force);
        }

        SofaTestFiles files;
        BinauralRenderer renderer;
        std::vector<float> history;
        int seed = 1;
    };
}

//==============================================================================
struct DelayCase
{
    float left, right;
};

class RendererDelays : public RendererFixture, public ::testing::WithParamInterface<DelayCase>
{
};

TEST_P (RendererDelays, DelayEachEarByItsFractionalDelay)
{
    const auto [left, right] = GetParam();
    load (left, right);

    for (int b = 0; b < 3; ++b)
    {
        const auto output = render();
        const auto start = (int) history.size() - blockSize;

        for (int k = 0; k < blockSize; ++k)
        {
            const double d[2] = { left, right };
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto expected = delayedSample (history, start + k, d[ear]);

                // Whole delays copy the source exactly.
                if (d[ear] == std::floor (d[ear]))
                    ASSERT_EQ ((double) output.getSample (ear, k), expected) << "ear " << ear << ", delay " << d[ear];
                else
                    ASSERT_NEAR (output.getSample (ear, k), expected, 1.0e-6) << "ear " << ear << ", delay " << d[ear];
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Delays, RendererDelays,
                          ::testing::Values (DelayCase { 0.0f, 0.0f },      // passes the block unchanged
                                             DelayCase { 3.0f, 17.0f },     // whole samples: exact
                                             DelayCase { 2.25f, 0.5f },     // taps 0.25 at 3 and 0.75 at 2
                                             DelayCase { 70.75f, 100.0f })); // longer than a block

TEST_F (RendererFixture, OnlyTheLatestOfSeveralUpdatesIsFadedToOverOneBlock)
{
    load (2.0f, 1.0f);
    render();

    moveTo (30.0);    // measurement 1
    moveTo (60.0);    // measurement 2: the one that counts
    EXPECT_LT (errorAgainst (render(), { 2.0, 1.0 }, { 4.0, 1.0 }), 1.0e-6);
    EXPECT_LT (errorAgainst (render(), { 4.0, 1.0 }, { 4.0, 1.0 }), 1.0e-6) << "the fade lasts one block";
}

TEST_F (RendererFixture, FirstUpdateFadesFromTheConstructionDelays)
{
    // Nothing loaded yet when the first update arrives: its delays are the zeros of a data set
    // without data, which the first block takes; the loaded delays are then faded to.
    renderer.bypassHrir = true;
    renderer.prepare (rate, blockSize);
    EXPECT_LT (errorAgainst (render(), { 0.0, 0.0 }, { 0.0, 0.0 }), 1.0e-6);

    auto set = SofaTestFiles::gridSet (rate, 1.0f, 8);
    set.delays = { 5.5f, 1.0f };
    renderer.setHrtfFile (juce::File (files.write ("later.sofa", set)));
    ASSERT_TRUE (pumpMessagesUntil ([] { return isBackgroundWorkSettled(); }));
    EXPECT_LT (errorAgainst (render(), { 0.0, 0.0 }, { 5.5, 1.0 }), 1.0e-6);
}

TEST_F (RendererFixture, AfterResetThePendingDelaysApplyAtOnce)
{
    load (2.0f, 1.0f);
    render();
    moveTo (90.0);    // measurement 3
    renderer.reset();
    EXPECT_LT (errorAgainst (render(), { 5.0, 1.0 }, { 5.0, 1.0 }), 1.0e-6);
}

TEST_F (RendererFixture, SmallMovesNeedForceAndForceKeepsTheReference)
{
    load (0.0f, 0.0f);
    moveTo (30.0);
    const auto updates = renderer.getAppliedUpdateCount();
    const auto reference = renderer.getLastPosition();

    const auto below = reference.azimuth + 0.5 * (double) BinauralRenderer::thresholds.angle;
    renderer.updatePosition (below, 0.0, 1.0, false);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), updates);

    renderer.updatePosition (below, 0.0, 1.0, true);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), updates + 1);
    EXPECT_EQ (renderer.getLastPosition().azimuth, reference.azimuth);
    EXPECT_EQ (renderer.getPosition().azimuth, below);
}

TEST_F (RendererFixture, UpdatesBeforePrepareOnlyStoreAndTheFirstLoadUsesThem)
{
    moveTo (60.0);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), 0);
    load (1.0f, 3.0f);   // measurement 2 once loaded: (3, 3)
    render();
    EXPECT_LT (errorAgainst (render(), { 3.0, 3.0 }, { 3.0, 3.0 }), 1.0e-6);
}

TEST_F (RendererFixture, BypassedDelaysPassTheSourceAndStillCommit)
{
    load (2.0f, 1.0f);
    render();
    renderer.bypassItd = true;
    moveTo (90.0, true);

    const auto output = render();
    for (int ear = 0; ear < 2; ++ear)
        for (int k = 0; k < blockSize; ++k)
            ASSERT_EQ (output.getSample (ear, k), history[history.size() - (size_t) blockSize + (size_t) k]);

    // The delays of measurement 3 were committed under the bypass: no fade once it ends.
    renderer.bypassItd = false;
    renderer.forceUpdate();
    EXPECT_LT (errorAgainst (render(), { 5.0, 1.0 }, { 5.0, 1.0 }), 1.0e-6);
}

//==============================================================================
struct ParallaxCase
{
    double azimuthDegrees, distance;
    float headCircumference;
    double leftDegrees, leftDistance, rightDegrees, rightDistance;
};

class ParallaxDirections : public ::testing::TestWithParam<ParallaxCase>
{
};

TEST_P (ParallaxDirections, EachEarSeesTheSourceFromItsOwnPlace)
{
    const auto c = GetParam();
    BinauralRenderer renderer;
    renderer.itdModel.headCircumference = c.headCircumference;
    renderer.computeEarDirections ({ radians (c.azimuthDegrees), 0.0, c.distance });

    const auto ears = renderer.getEarDirections();
    EXPECT_NEAR (degrees (ears[0].azimuth), c.leftDegrees, 0.01);
    EXPECT_NEAR (degrees (ears[1].azimuth), c.rightDegrees, 0.01);
    EXPECT_NEAR (ears[0].distance, c.leftDistance, 0.001);
    EXPECT_NEAR (ears[1].distance, c.rightDistance, 0.001);
}

// No data loaded: the measurement sphere has the 1.95 m radius.
INSTANTIATE_TEST_SUITE_P (NoData, ParallaxDirections,
                          ::testing::Values (ParallaxCase { 30.0, 1.0, 575.0f, 32.05, 1.900, 27.64, 1.991 },
                                             ParallaxCase { 90.0, 0.1, 800.0f, 90.0, 1.823, -90.0, 1.823 }));

TEST (ParallaxDirections, ASourceAtAnEarStillHasADirection)
{
    BinauralRenderer renderer;
    const auto headRadius = (double) (renderer.itdModel.headCircumference.load() / 1000.0f / 6.2831855f);

    for (const auto& source : { SourcePosition { radians (90.0), 0.0, headRadius }, SourcePosition { radians (-90.0), 0.0, headRadius },
                                SourcePosition { 0.0, 0.0, 0.0 } })
    {
        renderer.computeEarDirections (source);
        for (const auto& ear : renderer.getEarDirections())
            EXPECT_TRUE (std::isfinite (ear.azimuth) && std::isfinite (ear.elevation) && std::isfinite (ear.distance));
    }
}

//==============================================================================
TEST (CircularBuffer, GrowsAtOnceShrinksAtTheEndOfTheBlockPastTheNewSizeIgnoresTooSmall)
{
    CircularBuffer ring;
    ring.prepare (10);
    ring.ensureSize (100);
    EXPECT_EQ (ring.getSize(), 100);

    ring.ensureSize (5);   // below the block size
    EXPECT_EQ (ring.getSize(), 100);

    juce::AudioBuffer<float> block (1, 10);
    for (int i = 0; i < 10; ++i)
        block.setSample (0, i, (float) i);

    ring.ensureSize (50);
    for (int b = 0; b < 5; ++b)
    {
        ring.write (block, 10);
        ring.advance (10);
        EXPECT_EQ (ring.getSize(), 100) << "shrunk before the write position reached the new end";
    }

    ring.write (block, 10);   // the block starting at 50
    ring.advance (10);
    EXPECT_EQ (ring.getSize(), 50);
    EXPECT_EQ (ring.getWritePosition(), 10);

    ring.ensureSize (200);   // a higher rate: at once, keeping the samples
    EXPECT_EQ (ring.getSize(), 200);
}

TEST (CircularBuffer, ReadsAcrossTheWrap)
{
    CircularBuffer ring;
    ring.prepare (4);
    ring.ensureSize (6);

    juce::AudioBuffer<float> block (1, 4), read (1, 4);
    float next = 1.0f;

    for (int b = 0; b < 5; ++b)
    {
        for (int i = 0; i < 4; ++i)
            block.setSample (0, i, next++);

        ring.write (block, 4);
        ring.readDelayed (read, 0, 4);
        for (int i = 0; i < 4; ++i)
            ASSERT_EQ (read.getSample (0, i), block.getSample (0, i)) << "block " << b;

        if (b > 0)
        {
            ring.readDelayed (read, 2, 4);
            for (int i = 0; i < 4; ++i)
                ASSERT_EQ (read.getSample (0, i), block.getSample (0, i) - 2.0f) << "block " << b;
        }

        ring.advance (4);
    }
}

//==============================================================================
// Each ear's rendered impulse response is libmysofa's own answer for that direction, delayed by
// the file's (interpolated) delay for that ear.
TEST (RendererReference, ImpulseResponsesAreTheDataSetsLookupDelayed)
{
    const auto path = juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile ("kemar_normal_pinna.sofa");
    ASSERT_TRUE (path.existsAsFile());

    constexpr double kemarRate = 44100.0;   // the file's own: no resampling on either side
    constexpr int block = 512;

    int filterLength = 0, error = 0;
    std::unique_ptr<MYSOFA_EASY, void (*) (MYSOFA_EASY*)> reference (
        mysofa_open_no_norm (path.getFullPathName().toRawUTF8(), (float) kemarRate, &filterLength, &error), mysofa_close);
    ASSERT_NE (reference, nullptr);

    BinauralRenderer renderer;
    renderer.bypassHrir = false;
    renderer.setCrossfadeDuration (0.0);
    renderer.setHrtfFile (path);
    renderer.prepare (kemarRate, block);
    ASSERT_TRUE (pumpMessagesUntil ([] { return isBackgroundWorkSettled(); }));

    auto run = [&] (const juce::AudioBuffer<float>& input)
    {
        juce::AudioBuffer<float> output (2, block);
        renderer.process (input, output);
        EXPECT_TRUE (pumpMessagesUntil ([] { return isBackgroundWorkSettled(); }));
        return output;
    };

    juce::AudioBuffer<float> silence (1, block), impulse (1, block);
    silence.clear();
    impulse.clear();
    impulse.setSample (0, 0, 1.0f);

    for (const auto [azimuth, elevation] : { std::pair { 30.0, 0.0 }, std::pair { -90.0, 0.0 }, std::pair { 135.0, 0.0 }, std::pair { 47.0, 22.0 } })
    {
        const SourcePosition p { radians (azimuth), radians (elevation), 1.4 };
        renderer.updatePosition (p.azimuth, p.elevation, p.distance, true);

        // Two silent blocks: the delay fade and the new responses' install.
        for (int i = 0; i < 3; ++i)
            run (silence);

        const auto first = run (impulse);
        const auto second = run (silence);

        // The lookup as the data set makes it: SOFA's frame, x ahead, y to the left.
        const auto ce = std::cos ((float) p.elevation), se = std::sin ((float) p.elevation);
        const auto ca = std::cos ((float) p.azimuth), sa = std::sin ((float) p.azimuth);
        const auto x = (float) ((double) ca * ((double) ce * p.distance));
        const auto y = -(float) ((double) sa * ((double) ce * p.distance));
        const auto z = (float) ((double) se * p.distance);

        std::vector<float> irs[2] = { std::vector<float> ((size_t) filterLength), std::vector<float> ((size_t) filterLength) };
        float delays[2] {};
        mysofa_getfilter_float (reference.get(), x, y, z, irs[0].data(), irs[1].data(), &delays[0], &delays[1]);

        double worst = 0.0;
        for (int ear = 0; ear < 2; ++ear)
        {
            for (int t = 0; t < 2 * block; ++t)
            {
                auto h = [&] (int i) { return i >= 0 && i < filterLength ? (double) irs[ear][(size_t) i] : 0.0; };
                const auto d = (double) delays[ear];
                const auto f = d - std::floor (d);
                const auto expected = (1.0 - f) * h (t - (int) std::floor (d)) + f * h (t - (int) std::ceil (d));
                const auto rendered = (double) (t < block ? first.getSample (ear, t) : second.getSample (ear, t - block));
                worst = std::max (worst, std::abs (rendered - expected));
            }
        }

        EXPECT_LT (worst, 2.0e-6) << "azimuth " << azimuth << ", elevation " << elevation;
    }
}

//==============================================================================
// The audio thread allocates nothing while the source moves and new responses arrive every
// block: the lookups and copies run on the updating thread, the builds on the loader's.
TEST (RendererRealtime, MovingSourceProcessesWithoutAllocating)
{
    BinauralRenderer renderer;
    renderer.bypassHrir = false;
    renderer.parallaxEnabled = true;
    renderer.useItdModel = false;
    renderer.setHrtfFile (juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile ("kemar_normal_pinna.sofa"));
    renderer.prepare (rate, blockSize);
    ASSERT_TRUE (pumpMessagesUntil ([] { return isBackgroundWorkSettled(); }));

    std::atomic<bool> done { false };
    std::atomic<int> blocks { 0 };
    int allocations = -1;

    std::thread audio ([&]
    {
        auto input = noiseBlock (blockSize, 3);
        juce::AudioBuffer<float> output (2, blockSize);
        renderer.process (input, output);

        CountAllocations counter;

        for (int b = 0; b < 3000; ++b)
        {
            renderer.process (input, output);
            ++blocks;

            // Let the updating side keep up now and then, as a real block period would.
            if (b % 16 == 0)
                std::this_thread::yield();
        }

        allocations = counter.count();
        done = true;
    });

    for (double azimuth = -180.0; ! done.load(); azimuth = azimuth >= 180.0 ? -180.0 : azimuth + 0.5)
    {
        renderer.updatePosition (radians (azimuth), radians (10.0), 0.5, false);
        pumpMessagesFor (1);
    }

    audio.join();
    EXPECT_EQ (blocks.load(), 3000);
    EXPECT_EQ (allocations, 0);
}
