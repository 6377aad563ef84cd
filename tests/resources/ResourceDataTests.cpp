// Checks the generated resource folder that ships beside every deliverable.

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <iostream>
#include <limits>
#include <memory>
#include <numeric>
#include <string>
#include <utility>

#include <gtest/gtest.h>

#include "BiquadFit.h"
#include "HeadModels.h"
#include "ModelParameters.h"
#include "ResourceTestSupport.h"
#include "ShoeboxRoom.h"
#include "engine/IldModel.h"
#include "engine/ItdModel.h"
#include "engine/MessagePump.h"
#include "engine/ResourceFiles.h"
#include "engine/SofaHandler.h"

namespace
{
    constexpr double pi = juce::MathConstants<double>::pi;

    // File names only, so lists from different folders compare by name.
    juce::StringArray namesOf (const juce::Array<juce::File>& files)
    {
        juce::StringArray names;
        for (const auto& file : files)
            names.add (file.getFileName());
        return names;
    }

    // Picks the measurement with the smallest weighted gap: azimuth difference wrapped into 0 to
    // 180, plus elevation difference, plus 100 per metre of distance, so distance dominates;
    // azimuths 350 and 10 give fmod(340, 360) = 340, then min(340, 20) = 20. Ties go to the
    // earlier measurement.
    const Measurement& nearest (const std::vector<Measurement>& measurements, double azimuth, double elevation, double distance)
    {
        auto gap = [&] (const Measurement& m)
        {
            auto da = std::fmod (std::abs (m.azimuthDegrees - azimuth), 360.0);
            da = std::min (da, 360.0 - da);
            return da + std::abs (m.elevationDegrees - elevation) + 100.0 * std::abs (m.distance - distance);
        };
        return *std::min_element (measurements.begin(), measurements.end(), [&] (const auto& a, const auto& b) { return gap (a) < gap (b); });
    }
}

//==============================================================================
TEST (ResourceFolder, EveryFileOpensAt44100And48000)
{
    const auto files = findFilesSorted (resourceFolder(), "*.sofa");
    ASSERT_EQ (files.size(), 1 + 1 + 1 + 4 + 3) << "two HRTF sets, the ITD model, four ILD models, three rooms";

    // Every file must open at both common rates, whichever rate it was stored at.
    for (const auto& file : files)
        for (const auto rate : { 44100.0, 48000.0 })
        {
            const auto loaded = openResource (file.getFileName(), rate);
            EXPECT_NE (loaded.dataSet, nullptr) << file.getFileName() << " at " << rate << " Hz: error " << loaded.errorCode;
        }
}

TEST (ResourceFolder, LookupsAtAnyDistanceGiveFiniteFilters)
{
    // libmysofa divides by the distance: the handler brings it into the measured range first.
    auto files = findFilesSorted (resourceFolder(), "*.sofa");
    // Adds two sets installed with libmysofa to the shipped ones.
    files.add (juce::File ("/usr/share/libmysofa/MIT_KEMAR_normal_pinna.sofa"));
    files.add (juce::File ("/usr/share/libmysofa/default.sofa"));

    for (const auto& file : files)
    {
        SofaHandler handler;
        handler.loaderThread.sampleRate = 48000.0;
        int length = -1;
        // Loading is asynchronous: the callback reports the filter length when loading ends, so
        // the test pumps messages until length leaves -1; a length of 0 then fails the next check.
        handler.loadSofa (file.getFullPathName(), [&] (int n) { length = n; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return length >= 0; })) << file.getFileName();
        ASSERT_GT (length, 0) << file.getFileName();

        for (const bool interpolationOff : { false, true })
        {
            handler.interpolationOff = interpolationOff;

            // Zero, negative zero, a tiny and a huge distance all lie outside any measured range;
            // each must still give finite delays and samples, both interpolated and with nearest
            // lookup.
            for (const auto distance : { 0.0, -0.0, 1.0e-30, 1.0e30 })
                for (const auto azimuth : { 0.0, 0.6, -2.0 })
                    for (const auto elevation : { 0.0, 0.5 })
                    {
                        const auto f = handler.getFilter (azimuth, elevation, distance);
                        auto finite = std::isfinite (f.delayLeft) && std::isfinite (f.delayRight);
                        for (int i = 0; i < f.filterLength; ++i)
                            finite = finite && std::isfinite (f.irLeft[i]) && std::isfinite (f.irRight[i]);

                        ASSERT_TRUE (finite) << file.getFileName() << " at " << distance << " m, azimuth " << azimuth
                                             << ", elevation " << elevation << (interpolationOff ? ", nearest" : "");
                    }
        }
    }
}

TEST (ResourceFolder, ListsHoldTheIntendedFilesAndNoModel)
{
    // The renderer and decoder start with the second HRTF file, the reverb with the third room.
    EXPECT_EQ (namesOf (getHrtfFileListIn (resourceFolder())),
               juce::StringArray ({ "kemar_normal_pinna.sofa", "rigid_sphere_analytic.sofa" }));
    EXPECT_EQ (namesOf (getRoomFileListIn (resourceFolder())),
               juce::StringArray ({ "room_booth.sofa", "room_mixing_room.sofa", "room_studio.sofa" }));

    // The model files must exist in the folder while being absent from both lists above, which are
    // compared in full.
    for (const auto* name : { "zentrova_itd_model.sofa", "zentrova_ild_model_44100.sofa", "zentrova_ild_model_48000.sofa",
                              "zentrova_ild_model_88200.sofa", "zentrova_ild_model_96000.sofa" })
        EXPECT_TRUE (resourceFolder().getChildFile (name).existsAsFile()) << name;
}

TEST (ResourceFolder, EveryDeliverableHoldsTheSameFiles)
{
    const auto reference = findFilesSorted (resourceFolder(), "*");

    // The configured value is a list of folder paths separated by "|"; each folder must hold the
    // same sorted names with byte-for-byte identical contents.
    for (const auto& path : juce::StringArray::fromTokens (ZENTROVA_DELIVERABLE_RESOURCE_FOLDERS, "|", ""))
    {
        const juce::File folder (path);
        const auto copies = findFilesSorted (folder, "*");
        ASSERT_EQ (copies.size(), reference.size()) << path;

        for (int i = 0; i < reference.size(); ++i)
        {
            EXPECT_EQ (copies[i].getFileName(), reference[i].getFileName()) << path;
            EXPECT_TRUE (copies[i].hasIdenticalContentTo (reference[i])) << copies[i].getFullPathName();
        }
    }
}

TEST (ResourceFolder, EveryFileSaysWhereItComesFromAndUnderWhichTerms)
{
    // mysofa_getAttribute takes a non-const char pointer, hence the cast; a missing attribute
    // reads as empty and so fails the length check.
    const auto attribute = [] (const SofaLoadResult& loaded, const char* name)
    {
        const auto* value = mysofa_getAttribute (loaded.dataSet->hrtf->attributes, const_cast<char*> (name));
        return juce::String (value == nullptr ? "" : value);
    };

    for (const auto& file : findFilesSorted (resourceFolder(), "*.sofa"))
    {
        const auto loaded = openResource (file.getFileName());
        ASSERT_NE (loaded.dataSet, nullptr) << file.getFileName();

        for (const auto* name : { "Origin", "References", "License" })
            EXPECT_GT (attribute (loaded, name).length(), 20) << file.getFileName() << ": " << name;

        EXPECT_FALSE (attribute (loaded, "License").containsIgnoreCase ("no license")) << file.getFileName();
    }

    // The measured set's terms: cite the authors wherever the data is used.
    const auto kemar = openResource ("kemar_normal_pinna.sofa");
    ASSERT_NE (kemar.dataSet, nullptr);
    // The measured set's references must carry the citation of its measurement paper and its year.
    EXPECT_TRUE (attribute (kemar, "References").contains ("W. G. Gardner and K. D. Martin, \"HRTF measurements of a KEMAR\""));
    EXPECT_TRUE (attribute (kemar, "References").contains ("1995"));
    EXPECT_TRUE (attribute (kemar, "License").contains ("MIT Media Laboratory"));
    EXPECT_TRUE (attribute (kemar, "License").contains ("authors are cited"));
}

TEST (ResourceFolder, GeneratorFailsLoudlyWhenItCannotWrite)
{
    // A folder below a plain file can never be created.
    const auto blocker = juce::File::createTempFile ("blocker");
    ASSERT_TRUE (blocker.create().wasOk());

    juce::ChildProcess generator;
    // The input set is valid, so the only thing that can fail is creating the output folder below
    // a plain file.
    ASSERT_TRUE (generator.start (juce::StringArray { ZENTROVA_RESOURCE_GENERATOR,
                                                      "--kemar", resourceFolder().getChildFile ("kemar_normal_pinna.sofa").getFullPathName(),
                                                      "--out", blocker.getChildFile ("folder").getFullPathName() }));
    // Reads until the process closes its output, then waits up to a minute for it to exit.
    const auto output = generator.readAllProcessOutput().trim();
    generator.waitForProcessToFinish (60000);

    // A non-zero exit code plus a single line starting with the cannot-create message: one clear
    // reason, nothing else printed.
    EXPECT_NE (generator.getExitCode(), 0u);
    EXPECT_TRUE (output.startsWith ("zentrova_resources: cannot create folder")) << output;
    EXPECT_EQ (juce::StringArray::fromLines (output).size(), 1) << output;
    blocker.deleteFile();
}

TEST (ResourceFolder, GeneratorRunsWithTheSameSourceDateEpochWriteTheSameBytes)
{
    // 2025-12-06 05:46:40 UTC
    ASSERT_EQ (setenv ("SOURCE_DATE_EPOCH", "1765000000", 1), 0);

    // Each run gets a fresh folder under the temporary directory, deleted when the array goes out
    // of scope, including when an ASSERT returns early.
    struct Folder
    {
        juce::File file = juce::File::getSpecialLocation (juce::File::tempDirectory).getNonexistentChildFile ("zentrova-epoch", "");
        ~Folder() { file.deleteRecursively(); }
        juce::File getFile() const { return file; }
    } runs[2];

    for (auto& run : runs)
    {
        juce::ChildProcess generator;
        // Both runs use the same input set and the same epoch, and may take up to five minutes.
        ASSERT_TRUE (generator.start (juce::StringArray { ZENTROVA_RESOURCE_GENERATOR, "--kemar", ZENTROVA_KEMAR_SOFA,
                                                          "--out", run.getFile().getFullPathName() }));
        const auto output = generator.readAllProcessOutput();
        ASSERT_TRUE (generator.waitForProcessToFinish (300000));
        ASSERT_EQ (generator.getExitCode(), 0u) << output;
    }
    // Removes the variable so later tests in this process run without a fixed epoch.
    unsetenv ("SOURCE_DATE_EPOCH");

    const auto first = findFilesSorted (runs[0].getFile(), "*.sofa");
    const auto second = findFilesSorted (runs[1].getFile(), "*.sofa");
    // The two runs must produce the shipped folder's file names, and each file must match its twin
    // byte for byte.
    ASSERT_EQ (namesOf (first), namesOf (second));
    ASSERT_EQ (namesOf (first), namesOf (findFilesSorted (resourceFolder(), "*.sofa")));
    for (int i = 0; i < first.size(); ++i)
        EXPECT_TRUE (first[i].hasIdenticalContentTo (second[i])) << first[i].getFileName();

    // Reads DateCreated and DateModified; a failed load or a missing attribute gives empty
    // strings.
    const auto dates = [] (const juce::File& file)
    {
        int error = 0;
        std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> hrtf (mysofa_load (file.getFullPathName().toRawUTF8(), &error), mysofa_free);
        const auto get = [&] (const char* name)
        {
            const auto* value = hrtf == nullptr ? nullptr : mysofa_getAttribute (hrtf->attributes, const_cast<char*> (name));
            return std::string (value == nullptr ? "" : value);
        };
        return std::make_pair (get ("DateCreated"), get ("DateModified"));
    };

    // The measured set keeps the date of its measurement; the build's date is when it changed.
    const auto measured = dates (runs[0].getFile().getChildFile ("kemar_normal_pinna.sofa"));
    // The creation date comes from the input set, while the modification date and both dates of a
    // generated room come from the epoch.
    EXPECT_EQ (measured.first, dates (juce::File (ZENTROVA_KEMAR_SOFA)).first);
    EXPECT_NE (measured.first, "");
    EXPECT_EQ (measured.second, "2025-12-06 05:46:40");
    EXPECT_EQ (dates (runs[0].getFile().getChildFile ("room_studio.sofa")),
               std::make_pair (std::string ("2025-12-06 05:46:40"), std::string ("2025-12-06 05:46:40")));
}

//==============================================================================
namespace
{
    // For each rate the model is prepared and the load callback counts finished loads; SetUp pumps
    // messages until the first load, so every test body runs with the file loaded.
    struct ItdModelData : ::testing::TestWithParam<double>
    {
        int loads = 0;
        ItdModel model { [this] (int) { ++loads; }, resourceFolder().getChildFile ("zentrova_itd_model.sofa") };

        void SetUp() override
        {
            model.prepare (GetParam());
            ASSERT_TRUE (pumpMessagesUntil ([this] { return loads > 0; }));
        }

        std::pair<float, float> delaysAt (double azimuthDegrees, double elevationDegrees = 0.0)
        {
            float delays[2];
            // Angles go in as radians and the distance is fixed at 1.95 m; the model fills two
            // delays in samples, left first.
            model.computeDelays (azimuthDegrees * pi / 180.0, elevationDegrees * pi / 180.0, 1.95, delays);
            return { delays[0], delays[1] };
        }

        // Woodworth's ITD of the 575 mm sphere, in samples at the test's rate.
        static double woodworthSamples (double azimuthDegrees, double elevationDegrees)
        {
            // asin(sin a * cos e) folds any direction onto its angle from the median plane, so
            // azimuth 135 gives the same ITD as 45. A 575 mm circumference gives a radius of about
            // 0.0915 m; at 90 degrees and 48 kHz that is 0.0915 / 343 * (pi / 2 + 1) * 48000,
            // about 32.9 samples.
            const auto lateral = std::asin (std::sin (azimuthDegrees * pi / 180.0) * std::cos (elevationDegrees * pi / 180.0));
            const auto radius = 0.575 / (2.0 * pi);
            return radius / 343.0 * (std::abs (lateral) + std::sin (std::abs (lateral))) * GetParam();
        }
    };
}

TEST_P (ItdModelData, DelaysMatchWoodworthForTheDefaultHead)
{
    for (const auto& direction : { std::pair { 0.0, 0.0 }, { 20.0, 0.0 }, { 45.0, 0.0 }, { 90.0, 0.0 }, { 135.0, 0.0 },
                                   { -60.0, 0.0 }, { 30.0, 30.0 }, { -100.0, -40.0 }, { 70.0, 60.0 } })
    {
        const auto [left, right] = delaysAt (direction.first, direction.second);
        const auto expected = woodworthSamples (direction.first, direction.second);
        const auto where = "azimuth " + std::to_string (direction.first) + ", elevation " + std::to_string (direction.second);

        // Tolerance of 0.01 samples plus 0.2 percent of the expected ITD.
        EXPECT_NEAR (std::abs (left - right), expected, 0.01 + 0.002 * expected) << where;
        // The near ear's delay stays near zero and the far ear carries the whole difference.
        EXPECT_LT (std::min (left, right), 1.0e-3f) << where << ": the near ear has no delay";
        if (direction.first > 0.0)
        {
            EXPECT_GT (left, right) << where << ": a source to the right reaches the left ear later";
        }
        else if (direction.first < 0.0)
        {
            EXPECT_GT (right, left) << where;
        }
    }
}

TEST_P (ItdModelData, ZeroAheadLargestAtTheSidesAndSymmetric)
{
    const auto ahead = delaysAt (0.0);
    EXPECT_LT (std::abs (ahead.first - ahead.second), 1.0e-3f);

    // Mirror symmetry: each ear's delay for a source on the right equals the other ear's delay for
    // a source on the left.
    const auto right = delaysAt (90.0), left = delaysAt (-90.0);
    EXPECT_NEAR (right.first, left.second, 1.0e-3f);
    EXPECT_NEAR (right.second, left.first, 1.0e-3f);

    // The left ear's delay must peak at 90 degrees, so nearby angles on either side give less.
    for (const auto azimuth : { 70.0, 80.0, 100.0, 110.0 })
        EXPECT_LT (delaysAt (azimuth).first, right.first) << azimuth;

    for (const auto azimuth : { 15.0, 50.0, 130.0 })
    {
        const auto a = delaysAt (azimuth), b = delaysAt (-azimuth);
        EXPECT_NEAR (a.first, b.second, 1.0e-3f) << azimuth;
    }
}

TEST_P (ItdModelData, OtherHeadsScaleByTheFactorK)
{
    // k grows linearly with circumference: k(575) = 0.0128225 + 0.002942, about 0.01576, and
    // k(500) is about 0.01409, so a 500 mm head should give about 0.894 times the 575 mm delay.
    auto k = [] (double millimetres) { return 0.0223 * millimetres / 1000.0 + 0.002942; };
    const auto reference = delaysAt (60.0, 10.0).first;

    for (const auto circumference : { 500.0f, 620.0f })
    {
        // The circumference is changed directly between calls and must take effect on the next
        // computeDelays.
        model.headCircumference = circumference;
        EXPECT_NEAR (delaysAt (60.0, 10.0).first, reference * k (circumference) / k (575.0), 1.0e-4 * reference) << circumference;
    }
}

INSTANTIATE_TEST_SUITE_P (Rates, ItdModelData, ::testing::Values (44100.0, 48000.0, 96000.0));

//==============================================================================
namespace
{
    // Each ear holds two biquad sections of five coefficients; their complex responses at the
    // frequency are multiplied and the magnitude given in dB, so a flat cascade reads 0 dB.
    double cascadeDb (const float* coefficients, double frequency, double rate)
    {
        std::complex<double> h (1.0);
        for (int s = 0; s < 2; ++s)
        {
            const auto* c = coefficients + 5 * s;
            h *= Biquad { c[0], c[1], c[2], c[3], c[4] }.response (frequency, rate);
        }
        return 20.0 * std::log10 (std::abs (h));
    }

    struct IldModelData : ::testing::TestWithParam<double>
    {
        // The rate is part of the file name, e.g. 44100 gives zentrova_ild_model_44100.sofa; SetUp
        // then checks the file's stored rate equals that same rate.
        SofaLoadResult loaded = openResource ("zentrova_ild_model_" + juce::String ((int) GetParam()) + ".sofa");
        std::vector<Measurement> measurements;

        void SetUp() override
        {
            ASSERT_NE (loaded.dataSet, nullptr);
            ASSERT_EQ (loaded.fileSampleRate, GetParam());
            // Two sections of five coefficients need at least 10 values per response.
            ASSERT_GE (loaded.filterLength, 10);
            measurements = measurementsOf (loaded);
        }
    };
}

TEST_P (IldModelData, CoversTheGridWithStableSections)
{
    // The measurement count must match the grid the generator lays out.
    EXPECT_EQ (measurements.size(), 37u * 16u);

    for (const auto& m : measurements)
        for (const auto* ear : { m.left, m.right })
            for (int s = 0; s < 2; ++s)
                EXPECT_TRUE ((Biquad { ear[5 * s], ear[5 * s + 1], ear[5 * s + 2], ear[5 * s + 3], ear[5 * s + 4] }.isStable()))
                    << "lateral " << m.azimuthDegrees << ", " << m.distance << " m";
}

TEST_P (IldModelData, FlatAtTheFarFieldAndTheFarEarDropsAsTheSourceApproaches)
{
    const auto rate = GetParam();

    for (const auto& m : measurements)
    {
        // Only measurements at the far-field distance, where the left ear's cascade must be flat
        // within 0.05 dB at all four frequencies.
        if (std::abs (m.distance - models::ildFarDistance) > 1.0e-3)
            continue;

        for (const auto f : { 100.0, 1000.0, 8000.0, 16000.0 })
            EXPECT_NEAR (cascadeDb (m.left, f, rate), 0.0, 0.05) << m.azimuthDegrees;
    }

    // A source to the right (negative SOFA azimuth): the left ear is the far one.
    for (const auto lateral : { 45.0, 90.0 })
        for (const auto f : { 1000.0, 4000.0, 8000.0 })
        {
            // Starting at minus infinity lets the first distance pass; each farther distance may
            // not be more than 0.05 dB quieter than the previous one, so the far ear's level rises
            // as the source moves away.
            auto previous = -std::numeric_limits<double>::infinity();
            for (const auto distance : head::ildDistances())   // nearest first
            {
                const auto level = cascadeDb (nearest (measurements, -lateral, 0.0, distance).left, f, rate);
                EXPECT_LT (previous, level + 0.05) << lateral << " degrees, " << distance << " m, " << f << " Hz";
                previous = level;
            }
            // At 0.1 m the far ear is at least 3 dB down.
            EXPECT_LT (cascadeDb (nearest (measurements, -lateral, 0.0, 0.1).left, f, rate), -3.0);
        }
}

TEST_P (IldModelData, FollowsTheSphereWithinOneDecibel)
{
    const auto rate = GetParam();
    const auto frequencies = head::ildFitFrequencies();

    for (double lateral = -90.0; lateral <= 90.0; lateral += 30.0)
        for (const auto distance : { 0.1, 0.25, 0.6, 1.2 })
        {
            // Expected values use the chosen measurement's own azimuth and distance, so snapping
            // to the grid adds no error.
            const auto& m = nearest (measurements, -lateral, 0.0, distance);
            for (int ear = 0; ear < 2; ++ear)
            {
                // The SOFA azimuth is negated and turned into radians to give the angle the head
                // model takes.
                const auto target = head::nearFieldLevelChange (ear, m.azimuthDegrees * -pi / 180.0, m.distance, frequencies);
                for (size_t i = 0; i < frequencies.size(); ++i)
                    EXPECT_NEAR (cascadeDb (ear == 0 ? m.left : m.right, frequencies[i], rate), target[i], 1.0)
                        << "lateral " << lateral << ", " << m.distance << " m, ear " << ear << ", " << frequencies[i] << " Hz";
            }
        }
}


namespace
{
    /** The level in dB that the engine's ILD model gives a sine, per ear, once it has settled. */
    std::array<double, 2> ildLevelsDb (IldModel& model, double rate, double frequency)
    {
        constexpr int blockSize = 256;
        // A quarter second of 256-sample blocks, about 46 at 48 kHz; only the second half is
        // measured, after the model has settled.
        const auto numBlocks = (int) (0.25 * rate) / blockSize;
        juce::AudioBuffer<float> block (2, blockSize);
        std::array<double, 2> in {}, out {};

        for (int b = 0; b < numBlocks; ++b)
        {
            for (int ch = 0; ch < 2; ++ch)
                for (int k = 0; k < blockSize; ++k)
                    block.setSample (ch, k, (float) std::sin (2.0 * pi * frequency * (b * blockSize + k) / rate));

            // A copy of the input block, since process works in place.
            const auto input = block;
            model.process (block);

            if (b >= numBlocks / 2)
                for (int ch = 0; ch < 2; ++ch)
                {
                    in[(size_t) ch] += std::pow (input.getRMSLevel (ch, 0, blockSize), 2.0);
                    out[(size_t) ch] += std::pow (block.getRMSLevel (ch, 0, blockSize), 2.0);
                }
        }

        // Blocks are all the same length, so the summed squared RMS values compare directly as an
        // energy ratio.
        return { 10.0 * std::log10 (out[0] / in[0]), 10.0 * std::log10 (out[1] / in[1]) };
    }
}

// The engine's ILD model on the shipped files: a source at 0.2 m to the right changes each
// ear's level at 4 kHz, relative to 1.95 m, by what the file's nearest measurements say.
TEST_P (IldModelData, EngineModelAppliesTheFileAt4kHz)
{
    const auto rate = GetParam();
    IldModel model (resourceFolder().getChildFile ("zentrova_ild_model.sofa"));
    // Nearest lookup so the engine uses the same measurements the test picks with nearest().
    model.sofaHandler.interpolationOff = true;
    // The position is set before prepare, then messages are pumped until the model has loaded its
    // file and become active.
    model.updatePosition (pi / 2.0, 0.0, 1.95);
    model.prepare (rate, 256);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return model.isActive(); }));

    // Level change at 4 kHz when the source moves from 1.95 m to 0.2 m; engine azimuth pi / 2 is
    // matched with SOFA azimuth -90 below.
    const auto far = ildLevelsDb (model, rate, 4000.0);
    model.updatePosition (pi / 2.0, 0.0, 0.2);
    const auto near = ildLevelsDb (model, rate, 4000.0);

    const auto& at195 = nearest (measurements, -90.0, 0.0, 1.95);
    const auto& at02 = nearest (measurements, -90.0, 0.0, 0.2);

    for (int ear = 0; ear < 2; ++ear)
    {
        const auto expected = cascadeDb (ear == 0 ? at02.left : at02.right, 4000.0, rate)
                            - cascadeDb (ear == 0 ? at195.left : at195.right, 4000.0, rate);
        EXPECT_NEAR (near[(size_t) ear] - far[(size_t) ear], expected, 0.05) << "ear " << ear;
    }

    // The far ear drops by more than 5 dB and the near ear's change lies at least 6 dB above the
    // far ear's.
    EXPECT_LT (near[0] - far[0], -5.0) << "the far (left) ear drops";
    EXPECT_GT (near[1] - far[1], near[0] - far[0] + 6.0) << "the near ear much less";
}
INSTANTIATE_TEST_SUITE_P (Rates, IldModelData, ::testing::Values (44100.0, 48000.0, 88200.0, 96000.0));

//==============================================================================
namespace
{
    // The parameter indexes models::rooms; each response stores nine channels one after another in
    // the left receiver, filterLength / 9 samples each.
    struct RoomData : ::testing::TestWithParam<size_t>
    {
        const models::Room& room = models::rooms[GetParam()];
        SofaLoadResult loaded = openResource (room.fileName);
        std::vector<Measurement> measurements;
        size_t perChannel = 0;

        void SetUp() override
        {
            ASSERT_NE (loaded.dataSet, nullptr);
            measurements = measurementsOf (loaded);
            perChannel = (size_t) loaded.filterLength / 9;
        }

        // Eyring's reverberation time of the room's surfaces.
        double eyring() const
        {
            // Two walls of width x height, two of length x height, then floor and ceiling of
            // length x width, in the order the absorption array is indexed.
            const double areas[6] = { room.width * room.height, room.width * room.height, room.length * room.height,
                                      room.length * room.height, room.length * room.width, room.length * room.width };
            double s = 0.0, absorption = 0.0;
            for (size_t i = 0; i < 6; ++i)
                s += areas[i], absorption += areas[i] * room.absorption[i];
            const auto v = room.length * room.width * room.height;
            // Eyring: 0.161 V / (-S ln(1 - A / S)); a 5 x 4 x 3 m room with every absorption 0.2
            // has V = 60, S = 94 and A / S = 0.2, giving 9.66 / 20.98, about 0.46 s.
            return 0.161 * v / (-s * std::log (1.0 - absorption / s));
        }
    };

    struct FirstReflection
    {
        double delaySamples, secondDelaySamples;
        std::array<double, 3> direction;   // x ahead, y left, z up
    };

    // The six mirror images of the source; the earliest is the first reflection.
    FirstReflection firstReflection (const models::Room& room, const Measurement& m, double rate)
    {
        // The source is placed from the measurement's azimuth, elevation and distance around the
        // listener, with positive azimuth to the left (+y).
        const std::array<double, 3> listener { room.listenerX, room.listenerY, room.listenerZ };
        const auto az = m.azimuthDegrees * pi / 180.0, el = m.elevationDegrees * pi / 180.0;
        const std::array<double, 3> source { listener[0] + m.distance * std::cos (el) * std::cos (az),
                                             listener[1] + m.distance * std::cos (el) * std::sin (az),
                                             listener[2] + m.distance * std::sin (el) };
        const std::array<double, 3> size { room.length, room.width, room.height };

        std::vector<std::pair<double, std::array<double, 3>>> images;
        for (int axis = 0; axis < 3; ++axis)
            for (const auto wall : { 0.0, size[(size_t) axis] })
            {
                auto image = source;
                // Mirroring across the wall plane at 0 or at the room's size along this axis: the
                // coordinate becomes 2 * wall - x.
                image[(size_t) axis] = 2.0 * wall - source[(size_t) axis];
                std::array<double, 3> v { image[0] - listener[0], image[1] - listener[1], image[2] - listener[2] };
                const auto r = std::sqrt (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
                // Delay after the direct sound in samples: (image distance - direct distance) /
                // 343 * rate, so 1 m of extra path at 48 kHz is about 140 samples.
                images.push_back ({ (r - m.distance) / 343.0 * rate, { v[0] / r, v[1] / r, v[2] / r } });
            }

        std::sort (images.begin(), images.end(), [] (const auto& a, const auto& b) { return a.first < b.first; });
        // The earliest image's delay and direction, plus the second-earliest delay so near ties
        // can be skipped.
        return { images[0].first, images[1].first, images[0].second };
    }
}

TEST_P (RoomData, LayoutAndGrid)
{
    // Twelve listening positions; responses split evenly into nine channels.
    EXPECT_EQ (measurements.size(), 4u * 3u);
    EXPECT_EQ (loaded.filterLength % 9, 0);

    for (const auto& m : measurements)
        for (int i = 0; i < loaded.filterLength; ++i)
            ASSERT_EQ (m.right[i], 0.0f) << "the right receiver is unused";
}

TEST_P (RoomData, NothingArrivesBeforeTheFirstReflection)
{
    for (const auto& m : measurements)
    {
        // Every sample before the first reflection's floor must be exactly zero in all nine
        // channels; the arrival may fall between two samples, so the pair at first and first + 1
        // must not both be zero.
        const auto first = (size_t) std::floor (firstReflection (room, m, loaded.fileSampleRate).delaySamples);

        for (size_t channel = 0; channel < 9; ++channel)
            for (size_t i = 0; i < first; ++i)
                ASSERT_EQ (m.left[channel * perChannel + i], 0.0f)
                    << "channel " << channel << ", sample " << i << " of " << first << " at " << m.azimuthDegrees << "/" << m.elevationDegrees;

        EXPECT_NE (m.left[first] + m.left[first + 1], 0.0f);
    }
}

TEST_P (RoomData, FirstOrderChannelsPointAtTheFirstReflection)
{
    int checked = 0;

    for (const auto& m : measurements)
    {
        const auto reflection = firstReflection (room, m, loaded.fileSampleRate);
        if (reflection.secondDelaySamples - reflection.delaySamples < 3.0)
            continue;   // two walls at the same distance: their sum points between them

        // Two samples are summed to catch a fractional arrival spread across both.
        const auto i = (size_t) std::floor (reflection.delaySamples);
        auto sum = [&] (size_t channel) { return (double) m.left[channel * perChannel + i] + m.left[channel * perChannel + i + 1]; };

        // ACN 1 is y (left), 2 is z (up), 3 is x (ahead), all scaled by channel 0.
        const std::array<double, 3> measured { sum (3) / sum (0), sum (1) / sum (0), sum (2) / sum (0) };
        // For a single plane wave the first-order channels divided by W form a unit vector in
        // SN3D, so the dot product is the cosine of the angle to the reflection; it must stay
        // within 2 degrees.
        const auto cosine = measured[0] * reflection.direction[0] + measured[1] * reflection.direction[1] + measured[2] * reflection.direction[2];
        EXPECT_GT (cosine, std::cos (2.0 * pi / 180.0)) << m.azimuthDegrees << "/" << m.elevationDegrees << "/" << m.distance;
        ++checked;
    }

    // More than 6 of the 12 positions must be checked, so skipping ties cannot leave the test with
    // too few cases.
    EXPECT_GT (checked, 6);
}

TEST_P (RoomData, ChannelZeroDecaysWithTheRoomsReverberationTime)
{
    const ShoeboxRoom model (room, loaded.fileSampleRate);
    const auto rate = loaded.fileSampleRate;

    // The diffuse tail: after the higher-order image sources have faded out, before the final
    // fade. Every position shares it, while the few late low-order reflections differ between
    // positions, so each window's quietest position shows the tail alone.
    const auto start = (size_t) ((model.mixingTimeSeconds() + models::tailCrossfadeMs / 1000.0) * rate);
    // The window ends where the final fade begins; windows are 1 ms long and at least five must
    // fit.
    const auto end = perChannel - (size_t) (models::roomFadeOutMs / 1000.0 * rate);
    const auto window = (size_t) (0.001 * rate);
    ASSERT_GT (end, start + 5 * window);

    std::vector<double> times, levels;

    for (auto w = start; w + window <= end; w += window)
    {
        auto quietest = std::numeric_limits<double>::max();

        for (const auto& m : measurements)
        {
            double energy = 0.0;
            for (auto i = w; i < w + window; ++i)
                energy += (double) m.left[i] * m.left[i];
            // Each window keeps only the quietest position, which the comment above takes as the
            // tail alone.
            quietest = std::min (quietest, energy);
        }

        times.push_back ((double) w / rate);
        levels.push_back (10.0 * std::log10 (quietest));
    }

    // The slope of the level by least squares.
    const auto meanTime = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
    const auto meanLevel = std::accumulate (levels.begin(), levels.end(), 0.0) / (double) levels.size();
    double covariance = 0.0, variance = 0.0;

    for (size_t i = 0; i < times.size(); ++i)
    {
        covariance += (times[i] - meanTime) * (levels[i] - meanLevel);
        variance += (times[i] - meanTime) * (times[i] - meanTime);
    }

    // The fitted slope is in dB per second and RT60 = -60 / slope, so -120 dB/s gives 0.5 s; it
    // must lie within 20 percent of Eyring.
    const auto measuredRt = -60.0 / (covariance / variance);
    std::cout << room.fileName << ": RT60 " << measuredRt << " s measured, " << eyring() << " s Eyring\n";
    EXPECT_NEAR (measuredRt, eyring(), 0.2 * eyring()) << room.fileName;
}

TEST_P (RoomData, RingsOutOverTheWholeReverberationTime)
{
    // The response lasts the room's 60 dB of decay, and only its very end is faded: its last
    // tenth lies at least 50 dB below its first 10 ms, at every position.
    EXPECT_GE ((double) perChannel / loaded.fileSampleRate, eyring()) << room.fileName;

    // Compares the mean square of the first 10 ms with that of the last tenth of each channel.
    const auto head = (size_t) (0.010 * loaded.fileSampleRate);
    const auto lastTenth = perChannel - perChannel / 10;
    auto meanSquare = [] (const float* x, size_t from, size_t to)
    {
        double e = 0.0;
        for (auto i = from; i < to; ++i)
            e += (double) x[i] * x[i];
        return e / (double) (to - from);
    };

    // Energy over all nine channels: the whole sound field, whatever the direction.
    auto loudestEnd = -std::numeric_limits<double>::infinity();
    for (const auto& m : measurements)
    {
        double start = 0.0, end = 0.0;
        for (size_t channel = 0; channel < 9; ++channel)
        {
            start += meanSquare (m.left + channel * perChannel, 0, head);
            end += meanSquare (m.left + channel * perChannel, lastTenth, perChannel);
        }

        // Summing mean squares over all nine channels; -50 dB means the end holds 1e-5 of the
        // start's energy.
        EXPECT_LT (10.0 * std::log10 (end / start), -50.0) << room.fileName << " at " << m.azimuthDegrees << "/" << m.elevationDegrees;
        loudestEnd = std::max (loudestEnd, 10.0 * std::log10 (end / start));
    }

    std::cout << room.fileName << ": " << perChannel << " samples per channel, last tenth at most " << loudestEnd << " dB\n";
}

INSTANTIATE_TEST_SUITE_P (Rooms, RoomData, ::testing::Values (0, 1, 2));

//==============================================================================
TEST (AnalyticHrtf, RightEarLouderAndLaterSideDelayFollowsTheSphere)
{
    // The analytic set opened at 48 kHz, the rate sideItd below is given in.
    const auto loaded = openResource ("rigid_sphere_analytic.sofa", 48000.0);
    ASSERT_NE (loaded.dataSet, nullptr);
    const auto measurements = measurementsOf (loaded);
    const auto n = loaded.filterLength;

    auto energyDb = [n] (const float* x) { double e = 0.0; for (int i = 0; i < n; ++i) e += (double) x[i] * x[i]; return 10.0 * std::log10 (e); };

    // Lag of the right ear behind the left: the responses' own lag, by cross-correlation with
    // parabolic refinement, plus the onsets moved into Data.Delay.
    auto lag = [n] (const Measurement& m)
    {
        const auto* left = m.left;
        const auto* right = m.right;
        std::vector<double> c;
        // Correlation of left[i] with right[i + l] for lags -n / 2 to n / 2, so index best means
        // lag best - n / 2 and a positive lag means the right ear is later.
        for (int l = -n / 2; l <= n / 2; ++l)
        {
            double s = 0.0;
            for (int i = 0; i < n; ++i)
                if (i + l >= 0 && i + l < n)
                    s += (double) left[i] * right[i + l];
            c.push_back (s);
        }
        // The ends are left out of the search so both neighbours of the peak exist.
        const auto best = (int) (std::max_element (c.begin() + 1, c.end() - 1) - c.begin());
        const auto a = c[(size_t) best - 1], b = c[(size_t) best], d = c[(size_t) best + 1];
        // The parabola's vertex through the peak and its neighbours adds an offset within half a
        // sample when b is the largest; the delays moved into Data.Delay are then added back.
        return best - n / 2 + 0.5 * (a - d) / (a - 2.0 * b + d) + (double) (m.delayRight - m.delayLeft);
    };

    const auto radius = 0.575 / (2.0 * pi);
    // About 32.9 samples at 48 kHz.
    const auto sideItd = radius / 343.0 * (pi / 2.0 + 1.0) * 48000.0;   // Woodworth at 90 degrees

    const auto& right = nearest (measurements, -90.0, 0.0, 1.95);     // SOFA azimuth -90: to the right
    // The near ear must be more than 10 dB louder; straight ahead both ears match within 0.01 dB
    // and 0.05 samples of lag.
    EXPECT_GT (energyDb (right.right) - energyDb (right.left), 10.0);
    EXPECT_NEAR (lag (right), -sideItd, 0.1 * sideItd) << "the left ear hears it later";

    const auto& left = nearest (measurements, 90.0, 0.0, 1.95);
    EXPECT_GT (energyDb (left.left) - energyDb (left.right), 10.0);

    const auto& ahead = nearest (measurements, 0.0, 0.0, 1.95);
    EXPECT_NEAR (energyDb (ahead.left), energyDb (ahead.right), 0.01);
    EXPECT_NEAR (lag (ahead), 0.0, 0.05);
}

//==============================================================================
// Both HRTF sets ship time-aligned: each response starts at its onset and the samples removed
// before it are the measurement's Data.Delay, so the delay and the response together are the
// original response.
TEST (ShippedHrtfSets, StartAtTheirOnsetWithTheRemovedSamplesInTheDelays)
{
    for (const auto* name : { "kemar_normal_pinna.sofa", "rigid_sphere_analytic.sofa" })
    {
        SofaOpenSettings settings;   // the file's own rate: delays in the file's samples
        const auto loaded = openSofaFile (resourceFolder().getChildFile (name).getFullPathName(), settings);
        ASSERT_NE (loaded.dataSet, nullptr) << name;
        // One delay per measurement and ear means 2 * M values.
        EXPECT_EQ (loaded.dataSet->hrtf->DataDelay.elements, 2 * loaded.dataSet->hrtf->M) << name << ": one delay per measurement and ear";

        float smallestDelay = 1.0e9f;
        int latestPeak = 0;

        for (const auto& m : measurementsOf (loaded))
        {
            for (const auto& [ir, delay] : { std::pair { m.left, m.delayLeft }, std::pair { m.right, m.delayRight } })
            {
                // Delays must be whole samples, so shifting by them reproduces the original
                // exactly.
                EXPECT_EQ (delay, std::floor (delay)) << name << ": whole samples removed";
                smallestDelay = std::min (smallestDelay, delay);

                int peak = 0;
                // Index of the largest magnitude, the earliest one on ties.
                for (int i = 1; i < loaded.filterLength; ++i)
                    if (std::abs (ir[i]) > std::abs (ir[peak]))
                        peak = i;
                latestPeak = std::max (latestPeak, peak);
            }
        }

        // Every delay must be above zero.
        EXPECT_GT (smallestDelay, 0.0f) << name << ": every response had samples before its onset";
        // A far ear's peak follows its onset by up to half a millisecond of head shadow.
        EXPECT_LE (latestPeak, 32) << name << ": a response still starts late";
    }
}

// Rebuilds each original response by shifting the shipped one right by its delay: for t at or past
// the delay the original must equal aligned[t - delay] exactly, and each sample dropped before the
// delay must stay under 5 percent of that response's peak. Responses are walked as M * 2 in
// measurement then ear order, as DataDelay's M,R layout stores them.
TEST (ShippedHrtfSets, MeasuredSetDelayedByItsDelaysIsTheOriginal)
{
    int error = 0;
    std::unique_ptr<MYSOFA_HRTF, void (*) (MYSOFA_HRTF*)> original (mysofa_load (ZENTROVA_KEMAR_SOFA, &error), mysofa_free);
    ASSERT_NE (original, nullptr);

    const auto loaded = openSofaFile (resourceFolder().getChildFile ("kemar_normal_pinna.sofa").getFullPathName(), {});
    ASSERT_NE (loaded.dataSet, nullptr);
    const auto& shipped = *loaded.dataSet->hrtf;
    // Both sets must share the measurement count and response length for the flat indexing below
    // to line up.
    ASSERT_EQ (shipped.M, original->M);
    ASSERT_EQ (shipped.N, original->N);

    const auto n = (int) shipped.N;
    double worst = 0.0, lostBeforeOnset = 0.0;

    for (unsigned int i = 0; i < shipped.M * 2; ++i)
    {
        const auto* aligned = shipped.DataIR.values + (size_t) i * (size_t) n;
        const auto* source = original->DataIR.values + (size_t) i * (size_t) n;
        const auto delay = (int) shipped.DataDelay.values[i];

        float peak = 0.0f;
        for (int t = 0; t < n; ++t)
            peak = std::max (peak, std::abs (source[t]));

        for (int t = 0; t < n; ++t)
        {
            if (t < delay)
                lostBeforeOnset = std::max (lostBeforeOnset, (double) std::abs (source[t]) / peak);
            else
                worst = std::max (worst, (double) std::abs (aligned[t - delay] - source[t]));
        }
    }

    EXPECT_EQ (worst, 0.0);
    EXPECT_LT (lostBeforeOnset, 0.05) << "the samples removed before an onset held part of the direct sound";
}
