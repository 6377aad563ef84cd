/*
 * Tests ItdModel against small SOFA files in which every direction stores the delays 10 and 20
 * samples. Each test writes a file, builds a model whose callback counts finished loads, calls
 * prepare with a host rate and pumps the message loop until that count rises. The delays from
 * computeDelays should then be the stored delays times a scale that depends on head circumference
 * and host rate, whatever the file's own rate. Before a load completes, or when the file is
 * missing, they stay zero.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "WarningRecorder.h"
#include "engine/ItdModel.h"

namespace
{
    /** A model whose every direction has the delays 10 (left) and 20 (right), at a file rate. */
    sofa::HrirSet constantModel (double fileRate)
    {
        // One sample per receiver, so each measurement adds exactly two response values and two
        // delays, left then right.
        sofa::HrirSet set;
        set.sampleRate = fileRate;
        set.numSamples = 1;

        // Twelve azimuths times three elevations gives 36 measurements, all at 1.95 m, so any
        // direction looked up returns the same delays.
        for (int azimuth = 0; azimuth < 360; azimuth += 30)
            for (int elevation : { -30, 0, 30 })
            {
                set.sourcePositions.insert (set.sourcePositions.end(), { (double) azimuth, (double) elevation, 1.95 });
                ++set.numMeasurements;
                set.impulseResponses.insert (set.impulseResponses.end(), { 1.0f, 1.0f });
                set.delays.insert (set.delays.end(), { 10.0f, 20.0f });
            }

        return set;
    }

    struct ItdModelTest : ::testing::Test
    {
        SofaTestFiles files;
        WarningRecorder warnings;
        // Counted by the model's load callback; the rate loop sets it back to 0 so each fresh
        // model waits for its own load.
        int loads = 0;

        std::unique_ptr<ItdModel> makeModel (const juce::String& path)
        {
            return std::make_unique<ItdModel> ([this] (int) { ++loads; }, juce::File (path));
        }

        void waitForLoad (int expectedLoads = 1)
        {
            // EXPECT rather than ASSERT, so a timed-out load still lets the test report its delay
            // checks.
            EXPECT_TRUE (pumpMessagesUntil ([&] { return loads >= expectedLoads; }));
        }
    };

    // The scale as the engine defines it, step by step: k and s are rounded to single precision.
    float expectedScale (double circumferenceMm, double rate)
    {
        // Worked example for 575 mm at 48 kHz: k = 0.0128225 + 0.002942 = 0.0157645, and s = k ·
        // 48 = 0.756696.
        const auto k = (float) (circumferenceMm * 0.0223 / 1000.0 + 0.002942);
        return (float) ((double) k * rate / 1000.0);
    }
}

TEST_F (ItdModelTest, DelaysAreZeroUntilTheModelHasLoaded)
{
    auto model = makeModel (files.write ("model.sofa", constantModel (48000.0)));
    float delays[2] = { -1.0f, -1.0f };

    model->computeDelays (0.3, 0.0, 1.95, delays);
    EXPECT_EQ (delays[0], 0.0f);
    EXPECT_EQ (delays[1], 0.0f);

    model->prepare (48000.0);
    model->computeDelays (0.3, 0.0, 1.95, delays);
    // prepare only starts the load; its result reaches the model through the message loop.
    EXPECT_EQ (delays[0], 0.0f) << "the load has not been taken over yet";

    waitForLoad();
    model->computeDelays (0.3, 0.0, 1.95, delays);
    EXPECT_GT (delays[0], 0.0f);
}

TEST_F (ItdModelTest, DefaultHeadAt48kHzScalesTenToTheFormulaValue)
{
    auto model = makeModel (files.write ("model.sofa", constantModel (48000.0)));
    model->prepare (48000.0);
    waitForLoad();

    // The 575 mm head at 48 kHz, as traced in expectedScale.
    EXPECT_EQ (model->getDelayScale(), 0.756696f);

    float delays[2];
    model->computeDelays (0.0, 0.0, 1.95, delays);
    EXPECT_FLOAT_EQ (delays[0], 7.56696f);
    EXPECT_FLOAT_EQ (delays[1], 15.13392f);

    model->headCircumference = 500.0f;
    model->computeDelays (0.0, 0.0, 1.95, delays);
    // 500 mm gives k = 0.01115 + 0.002942 = 0.014092.
    EXPECT_FLOAT_EQ (delays[0], 10.0f * 0.014092f * 48.0f);
}

// libmysofa rescales a resampled file's delays by host rate / file rate; the model must not
// take that on top of its own factor, whatever the file's rate and the host's.
TEST_F (ItdModelTest, DelaysFollowTheFormulaAtEveryRate)
{
    for (const auto fileRate : { 44100.0, 48000.0 })
        for (const auto hostRate : { 44100.0, 48000.0, 96000.0 })
        {
            loads = 0;
            auto model = makeModel (files.write ("model_" + juce::String (fileRate) + ".sofa", constantModel (fileRate)));
            model->prepare (hostRate);
            waitForLoad();

            float delays[2];
            model->computeDelays (0.5, 0.1, 1.95, delays);
            EXPECT_FLOAT_EQ (delays[0], 10.0f * expectedScale (575.0, hostRate)) << "file " << fileRate << " Hz, host " << hostRate << " Hz";
            EXPECT_FLOAT_EQ (delays[1], 20.0f * expectedScale (575.0, hostRate)) << "file " << fileRate << " Hz, host " << hostRate << " Hz";
            // The stored maximum stays 20 at every rate, so neither the file rate nor the host
            // rate is applied to it.
            EXPECT_EQ (model->sofaHandler.getMaxDelay(), 20) << "the decoder's reserve reads the same unscaled delays";
        }
}

TEST_F (ItdModelTest, ANewRateRescalesWithoutReloading)
{
    auto model = makeModel (files.write ("model.sofa", constantModel (44100.0)));
    model->prepare (44100.0);
    waitForLoad();

    model->prepare (96000.0);
    // Four poll intervals give a second load the time to show up in the count if the rate change
    // caused one.
    pumpMessagesFor (4 * model->sofaHandler.pollIntervalMs);
    EXPECT_EQ (loads, 1) << "the same file is not loaded again";

    float delays[2];
    model->computeDelays (0.2, 0.0, 1.95, delays);
    EXPECT_FLOAT_EQ (delays[0], 10.0f * expectedScale (575.0, 96000.0));
}

TEST_F (ItdModelTest, MissingModelFileKeepsTheDelaysAtZero)
{
    auto model = makeModel (files.folder.getChildFile ("absent.sofa").getFullPathName());
    model->prepare (48000.0);
    pumpMessagesFor (4 * model->sofaHandler.pollIntervalMs);

    float delays[2] = { -1.0f, -1.0f };
    model->computeDelays (1.0, 0.0, 1.95, delays);
    EXPECT_EQ (delays[0], 0.0f);
    EXPECT_EQ (delays[1], 0.0f);
    EXPECT_EQ (loads, 0);
    ASSERT_EQ (warnings.get().size(), 1u);
    // The only warning expected when the path does not exist.
    EXPECT_EQ (warnings.get()[0].first, "failed to load file (err -1)");
}
