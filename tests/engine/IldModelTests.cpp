#include <array>
#include <cmath>
#include <thread>

#include <gtest/gtest.h>

#include "AllocationCounter.h"
#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "WarningRecorder.h"
#include "engine/IldModel.h"

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;
    constexpr int blockSize = 64;

    double radians (double degrees) { return degrees * pi / 180.0; }

    /** Ten coefficients of one ear: two sections (b0, b1, b2, a1, a2). */
    using EarCoefficients = std::array<float, 10>;

    /** The coefficients a test model holds for a measurement: stable sections whose gain
        names the file, the lateral angle, the distance and the ear. */
    EarCoefficients testCoefficients (float fileId, double lateralDegrees, double distance, int ear)
    {
        const auto g = (ear == 0 ? 1.0f : -1.0f) * (fileId + (float) (lateralDegrees / 1000.0) + (float) distance / 10.0f);
        return { g, 0.3f, 0.1f, -0.4f, 0.2f, 1.0f, -0.5f, 0.2f, 0.3f, 0.1f };
    }

    /** Sections that are pure gains, g and then 1/g: every consistent set passes unit gain. */
    EarCoefficients unityCoefficients (float, double lateralDegrees, double distance, int ear)
    {
        const auto g = 0.5f + (float) ((lateralDegrees + 90.0) / 180.0) + (float) distance / 4.0f + 0.1f * (float) ear;
        return { g, 0.0f, 0.0f, 0.0f, 0.0f, 1.0f / g, 0.0f, 0.0f, 0.0f, 0.0f };
    }

    const double testLaterals[] = { -90.0, -60.0, -30.0, 0.0, 30.0, 60.0, 90.0 };
    const double testDistances[] = { 0.5, 1.0, 2.0 };

    /** A model file over lateral angles every 30 degrees at three distances; SOFA's azimuth
        counts to the left, so a lateral angle L is stored at azimuth -L. */
    template <typename Coefficients>
    sofa::HrirSet modelSet (double rate, float fileId, Coefficients coefficients, int numValues = 10)
    {
        sofa::HrirSet set;
        set.sampleRate = rate;
        set.numSamples = numValues;

        for (auto lateral : testLaterals)
            for (auto distance : testDistances)
            {
                set.sourcePositions.insert (set.sourcePositions.end(), { lateral > 0.0 ? 360.0 - lateral : -lateral, 0.0, distance });
                ++set.numMeasurements;

                for (int ear = 0; ear < 2; ++ear)
                {
                    const auto c = coefficients (fileId, lateral, distance, ear);
                    set.impulseResponses.insert (set.impulseResponses.end(), c.begin(), c.begin() + numValues);
                }
            }

        return set;
    }

    //==============================================================================
    /** Two biquad sections per ear in double precision (transposed direct form II), the
        reference that the model's filters are compared with. */
    struct ReferenceEars
    {
        struct Section
        {
            double b0 = 1, b1 = 0, b2 = 0, a1 = 0, a2 = 0, s1 = 0, s2 = 0;

            double run (double x)
            {
                const auto y = b0 * x + s1;
                s1 = b1 * x - a1 * y + s2;
                s2 = b2 * x - a2 * y;
                return y;
            }
        };

        std::array<std::array<Section, 2>, 2> ears; // [ear][section]

        /** New coefficients; the states stay. */
        void set (const EarCoefficients& left, const EarCoefficients& right)
        {
            for (int ear = 0; ear < 2; ++ear)
                for (int s = 0; s < 2; ++s)
                {
                    const auto* c = (ear == 0 ? left : right).data() + 5 * s;
                    auto& section = ears[(size_t) ear][(size_t) s];
                    std::tie (section.b0, section.b1, section.b2, section.a1, section.a2) = std::tuple (c[0], c[1], c[2], c[3], c[4]);
                }
        }

        std::vector<double> run (int ear, const float* input, int n)
        {
            std::vector<double> out ((size_t) n);
            for (int k = 0; k < n; ++k)
                out[(size_t) k] = ears[(size_t) ear][1].run (ears[(size_t) ear][0].run (input[k]));
            return out;
        }
    };

    juce::AudioBuffer<float> noiseBlock (juce::Random& random)
    {
        juce::AudioBuffer<float> block (2, blockSize);
        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
                block.setSample (ch, k, random.nextFloat() * 2.0f - 1.0f);
        return block;
    }

    //==============================================================================
    struct IldModelTest : ::testing::Test
    {
        SofaTestFiles files;
        WarningRecorder warnings;
        std::unique_ptr<IldModel> model;
        juce::Random random { 7 };

        // What the model's current and next filters should hold, state included.
        ReferenceEars current, next;

        void SetUp() override
        {
            model = std::make_unique<IldModel> (files.folder.getChildFile ("zentrova_ild_model.sofa"));
            model->sofaHandler.interpolationOff = true;
        }

        void writeModel (double rate, const sofa::HrirSet& set)
        {
            files.write ("zentrova_ild_model_" + juce::String ((int) rate) + ".sofa", set);
        }

        /** Prepares at a rate and runs the message loop until that rate's file has loaded (or
            failed to): the load's callback is a position update. */
        void prepareAndLoad (double rate)
        {
            const auto before = model->getUpdateCount();
            model->prepare (rate, blockSize);
            ASSERT_TRUE (pumpMessagesUntil ([&] { return model->getUpdateCount() > before; }));
        }

        void move (double azimuthDegrees, double elevationDegrees, double distance)
        {
            model->updatePosition (radians (azimuthDegrees), radians (elevationDegrees), distance);
        }

        static void setTo (ReferenceEars& filters, float fileId, double lateral, double distance)
        {
            filters.set (testCoefficients (fileId, lateral, distance, 0), testCoefficients (fileId, lateral, distance, 1));
        }

        /** Runs a noise block through the model and checks every sample against the reference:
            the current filters alone, or cross-faded into the next filters with weights
            1 - k/n and k/n. */
        void expectBlock (bool fading, const char* what)
        {
            auto block = noiseBlock (random);
            const auto input = block;
            model->process (block);

            for (int ear = 0; ear < 2; ++ear)
            {
                const auto a = current.run (ear, input.getReadPointer (ear), blockSize);
                const auto b = fading ? next.run (ear, input.getReadPointer (ear), blockSize) : a;

                for (int k = 0; k < blockSize; ++k)
                {
                    const auto w = (double) k / blockSize;
                    const auto expected = fading ? (1.0 - w) * a[(size_t) k] + w * b[(size_t) k] : a[(size_t) k];
                    ASSERT_NEAR (block.getSample (ear, k), expected, 2.0e-5) << what << ", ear " << ear << ", sample " << k;
                }
            }
        }

        void expectUnchanged (const char* what)
        {
            auto block = noiseBlock (random);
            const auto input = block;
            model->process (block);

            for (int ear = 0; ear < 2; ++ear)
                for (int k = 0; k < blockSize; ++k)
                    ASSERT_EQ (block.getSample (ear, k), input.getSample (ear, k)) << what;
        }

        /** Loads the 48 kHz file with the source at lateral 60 degrees, 1 m. */
        void loadActive()
        {
            writeModel (48000.0, modelSet (48000.0, 1.0f, testCoefficients));
            move (60.0, 0.0, 1.0);
            prepareAndLoad (48000.0);
            ASSERT_TRUE (model->isActive());
            setTo (current, 1.0f, 60.0, 1.0);
            setTo (next, 1.0f, 60.0, 1.0);
        }
    };
}

//==============================================================================
TEST_F (IldModelTest, FoldsAzimuthIntoTheLateralAngle)
{
    struct Case
    {
        double azimuth, elevation, lateral, tolerance;
    };

    const Case cases[] = {
        { 120.0, 0.0, 60.0, 1.0e-5 },   { -150.0, 0.0, -30.0, 1.0e-5 }, { 90.0, 0.0, 90.0, 1.0e-5 },
        { -90.0, 0.0, -90.0, 1.0e-5 },  { 180.0, 0.0, 0.0, 1.0e-5 },    { 40.0, 60.0, 20.0, 1.0e-5 },
        { 170.0, 60.0, 5.0, 1.0e-5 },   { 45.0, 90.0, 0.0, 1.0e-7 },    { -120.0, -90.0, 0.0, 1.0e-7 },
    };

    for (const auto& c : cases)
    {
        move (c.azimuth, c.elevation, 1.3);
        const auto p = model->getLookupPosition();
        EXPECT_NEAR (p.azimuth * 180.0 / pi, c.lateral, c.tolerance * 180.0 / pi) << c.azimuth << ", " << c.elevation;
        EXPECT_EQ (p.elevation, 0.0);
        EXPECT_EQ (p.distance, 1.3);
    }

    move (30.0, 0.0, 1.0);
    const auto front = model->getLookupPosition().azimuth;
    move (150.0, 0.0, 1.0);
    EXPECT_NEAR (model->getLookupPosition().azimuth, front, 1.0e-6);
}

TEST_F (IldModelTest, ModelFileNamesCarryTheRateWhereARateCanHaveOne)
{
    const auto base = files.folder.getChildFile ("zentrova_ild_model.sofa");
    EXPECT_EQ (IldModel::modelFileFor (base, 44100.0).getFileName(), "zentrova_ild_model_44100.sofa");
    EXPECT_EQ (IldModel::modelFileFor (base, 88200.0).getFileName(), "zentrova_ild_model_88200.sofa");
    EXPECT_EQ (IldModel::modelFileFor (base, 768000.0).getFileName(), "zentrova_ild_model_768000.sofa");
    EXPECT_EQ (IldModel::modelFileFor (base, 48000.0).getParentDirectory(), files.folder);

    // Rates no host runs at, and fractions, have no file to look for.
    for (const auto rate : { 22050.5, 1234567.8, 1.0e6, 7999.0, 0.0, -48000.0, std::numeric_limits<double>::quiet_NaN() })
        EXPECT_EQ (IldModel::modelFileFor (base, rate), juce::File()) << rate;
}

TEST_F (IldModelTest, FirstUpdateCommitsAtOnceAndLaterOnesFadeOverOneBlock)
{
    loadActive();
    expectBlock (false, "first block after the load");
    expectBlock (false, "second block");

    move (-30.0, 0.0, 0.5);
    setTo (next, 1.0f, -30.0, 0.5);
    expectBlock (true, "block after a move");

    setTo (current, 1.0f, -30.0, 0.5);  // the states go on
    expectBlock (false, "block after the fade");

    move (90.0, 0.0, 2.0);
    setTo (next, 1.0f, 90.0, 2.0);      // the next filters keep their own state too
    expectBlock (true, "second fade");
}

TEST_F (IldModelTest, ElevationActsOnlyThroughTheLateralAngle)
{
    loadActive();
    expectBlock (false, "loaded");

    move (60.0, 0.5, 1.0); // lateral 59.998 degrees: below the threshold
    expectBlock (false, "elevation alone, lateral angle barely moved");

    move (0.0, 0.0, 1.0);
    setTo (next, 1.0f, 0.0, 1.0);
    expectBlock (true, "to the front");
    setTo (current, 1.0f, 0.0, 1.0);

    move (0.0, 45.0, 1.0); // lateral stays 0
    expectBlock (false, "elevation alone, ahead");

    move (60.0, 60.0, 1.0); // lateral 30 degrees
    setTo (next, 1.0f, 30.0, 1.0);
    expectBlock (true, "elevation halves the lateral angle");
}

// A still source sends no update after a host's reset: the filters must go on with the
// coefficients they had, or with the set staged just before, from cleared states.
TEST_F (IldModelTest, ResetKeepsTheCoefficientsAndClearsTheStates)
{
    loadActive();
    expectBlock (false, "loaded");

    model->reset();
    EXPECT_TRUE (model->isActive());
    current = {};
    setTo (current, 1.0f, 60.0, 1.0);
    expectBlock (false, "after reset, nothing staged");

    move (-30.0, 0.0, 0.5); // staged for the next block, which the reset takes at once
    model->reset();
    current = {};
    setTo (current, 1.0f, -30.0, 0.5);
    expectBlock (false, "after reset, the staged set without a fade");

    move (-30.5, 0.0, 0.505);
    expectBlock (false, "moves below the thresholds");

    move (0.0, 0.0, 0.5);
    setTo (next, 1.0f, 0.0, 0.5);
    expectBlock (true, "moved past the thresholds: a fade, as before the reset");
}

TEST_F (IldModelTest, NewRateLoadsItsFileAndFadesToItsCoefficientsAtTheSamePosition)
{
    loadActive();
    writeModel (96000.0, modelSet (96000.0, 5.0f, testCoefficients));

    // As a model made at the new rate would filter: the source need not move.
    prepareAndLoad (96000.0);
    EXPECT_TRUE (warnings.get().empty());
    setTo (next, 5.0f, 60.0, 1.0);
    expectBlock (true, "after the new rate's file loaded: its coefficients");
    setTo (current, 5.0f, 60.0, 1.0);
    expectBlock (false, "the fade is over");

    move (60.0, 0.0, 2.0);
    setTo (next, 5.0f, 60.0, 2.0);
    expectBlock (true, "moved: the new file's coefficients");
}

TEST_F (IldModelTest, NoFileForTheRateLeavesAudioUnchangedAndSaysSoInOneLogLine)
{
    writeModel (44100.0, modelSet (44100.0, 1.0f, testCoefficients));
    move (30.0, 0.0, 1.0);
    ::testing::internal::CaptureStderr();
    model->prepare (48000.0, blockSize);
    pumpMessagesFor (300);
    const auto log = juce::String (::testing::internal::GetCapturedStderr());
    move (-60.0, 0.0, 0.5);

    EXPECT_FALSE (model->isActive());
    expectUnchanged ("no 48 kHz file");
    EXPECT_TRUE (warnings.get().empty()) << "documented behaviour, not a failure";
    EXPECT_EQ (log, "Zentrova: no near-field ILD model for 48000 Hz (" + IldModel::modelFileFor (model->modelPath, 48000.0).getFullPathName()
                        + "): the level filters leave the audio unfiltered at this rate\n");
}

TEST_F (IldModelTest, ARateWithoutFileStopsTheFiltersUntilARateWithOne)
{
    loadActive();
    expectBlock (false, "48 kHz");

    // The 48 kHz coefficients would shape other frequencies at 22.05 kHz.
    model->prepare (22050.0, blockSize);
    move (-30.0, 0.0, 0.5);
    EXPECT_FALSE (model->isActive());
    expectUnchanged ("no 22.05 kHz file");

    // Back at 48 kHz, whose set is still loaded: the next update commits at once, from cleared
    // states, though the source did not move.
    model->prepare (48000.0, blockSize);
    move (-30.0, 0.0, 0.5);
    ASSERT_TRUE (model->isActive());
    current = {};
    setTo (current, 1.0f, -30.0, 0.5);
    expectBlock (false, "48 kHz again");
    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (IldModelTest, RefusedFilesLeaveTheModelAsItWas)
{
    struct Case
    {
        const char* what;
        sofa::HrirSet set;
    };

    auto nan = modelSet (96000.0, 5.0f, testCoefficients);
    nan.impulseResponses[42] = std::numeric_limits<float>::quiet_NaN();
    auto unstable = modelSet (96000.0, 5.0f, testCoefficients);
    unstable.impulseResponses.back() = 1.0f; // the last section's a2: a pole on the unit circle

    const Case cases[] = {
        { "nine values per receiver", modelSet (96000.0, 5.0f, testCoefficients, 9) },
        { "a coefficient that is no number", nan },
        { "an unstable section", unstable },
    };

    for (const auto& c : cases)
    {
        SetUp();
        current = next = {};
        loadActive();
        expectBlock (false, c.what);

        writeModel (96000.0, c.set);
        const auto warningsBefore = warnings.get().size();
        prepareAndLoad (96000.0);

        ASSERT_EQ (warnings.get().size(), warningsBefore + 1) << c.what;
        EXPECT_TRUE (warnings.get().back().first.contains ("10000")) << c.what << ": " << warnings.get().back().first;

        move (-30.0, 0.0, 0.5);
        expectBlock (false, c.what); // still the 48 kHz coefficients, and no fade
        EXPECT_TRUE (model->isActive());
    }
}

//==============================================================================
TEST_F (IldModelTest, CoefficientsChangingEveryBlockAllocateNothing)
{
    loadActive();

    for (int i = 0; i < 200; ++i)
    {
        move (-90.0 + (i * 7) % 180, 0.0, 0.5 + (i % 3) * 0.5);
        auto block = noiseBlock (random);

        CountAllocations counter;
        model->process (block);
        ASSERT_EQ (counter.count(), 0) << "block " << i;
    }
}

TEST_F (IldModelTest, ThreadsAudioThreadAlwaysRunsACompleteCoefficientSet)
{
    // Each set passes unit gain only as a whole (a section of one lookup with a section of
    // another does not), so a torn hand-over shows as a level other than 1.
    writeModel (48000.0, modelSet (48000.0, 1.0f, unityCoefficients));
    prepareAndLoad (48000.0);
    ASSERT_TRUE (model->isActive());

    std::atomic<bool> done { false };
    std::thread updater ([&]
    {
        for (int i = 0; ! done.load(); ++i)
            move (testLaterals[i % 7], 0.0, testDistances[(i / 7) % 3]);
    });

    juce::AudioBuffer<float> block (2, blockSize);
    float worst = 0.0f;

    for (int b = 0; b < 20000; ++b)
    {
        for (int ch = 0; ch < 2; ++ch)
            juce::FloatVectorOperations::fill (block.getWritePointer (ch), 1.0f, blockSize);

        model->process (block);

        for (int ch = 0; ch < 2; ++ch)
            for (int k = 0; k < blockSize; ++k)
                worst = std::max (worst, std::abs (block.getSample (ch, k) - 1.0f));
    }

    done = true;
    updater.join();
    EXPECT_LT (worst, 1.0e-5f);
}
