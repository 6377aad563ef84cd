/*
 * Exercises the SimpleFreeFieldHRIR writer by writing sets into a per-test folder and reading them
 * back with libmysofa. makeSet builds a valid set of a chosen shape whose response values form a
 * ramp, so any reordering shows up. The fixture's SetUp creates the folder and TearDown removes
 * it, and load wraps the reader's result so mysofa_free runs on every exit, including failed
 * ASSERTs. The tests cover what the reader sees (dimensions, attributes, values), how delay tables
 * of different lengths are stored, and that bad shapes or unwritable paths return a non-empty
 * reason and leave no file.
 */
#include "tools/sofa/SofaWriter.h"

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>
#include <mysofa.h>

#include <memory>

namespace
{
    struct HrtfDeleter
    {
        // Lets unique_ptr release the reader's structure through libmysofa's own free function
        // instead of delete.
        void operator() (MYSOFA_HRTF* hrtf) const { mysofa_free (hrtf); }
    };

    using HrtfPtr = std::unique_ptr<MYSOFA_HRTF, HrtfDeleter>;

    // Positions are spread evenly round the circle at 10 degrees elevation and 1.5 m; with 5
    // measurements, measurement 1 sits at 360 * 1 / 5 = 72 degrees, which the first test reads
    // back.
    sofa::HrirSet makeSet (int measurements, int samples)
    {
        sofa::HrirSet set;
        set.sampleRate = 44100.0;
        set.numMeasurements = measurements;
        set.numSamples = samples;

        for (int m = 0; m < measurements; ++m)
            set.sourcePositions.insert (set.sourcePositions.end(), { 360.0 * m / measurements, 10.0, 1.5 });

        // A ramp from -0.25 in steps of 0.001 over two receivers' worth of samples per
        // measurement, so each stored value is distinct and misplaced values fail the
        // element-by-element comparison.
        for (int i = 0; i < measurements * 2 * samples; ++i)
            set.impulseResponses.push_back (0.001f * (float) i - 0.25f);

        return set;
    }

    // Walks the linked attribute list: a present attribute with a null value reads as an empty
    // string, an absent one as "<missing>", so a test can tell the two apart.
    std::string attribute (MYSOFA_ATTRIBUTE* list, const char* name)
    {
        for (auto* a = list; a != nullptr; a = a->next)
            if (std::string (a->name) == name)
                return a->value != nullptr ? a->value : "";
        return "<missing>";
    }

    struct SofaWriterTest : ::testing::Test
    {
        // The temporary file only supplies a unique path; SetUp turns that path into a directory.
        juce::TemporaryFile folder;

        void SetUp() override { folder.getFile().createDirectory(); }
        void TearDown() override { folder.getFile().deleteRecursively(); }

        std::string path (const char* name) const
        {
            return folder.getFile().getChildFile (name).getFullPathName().toStdString();
        }

        // err is an out-parameter: on failure the pointer is null and err holds the reader's code
        // for the assertion message.
        static HrtfPtr load (const std::string& file, int& err)
        {
            return HrtfPtr (mysofa_load (file.c_str(), &err));
        }
    };
}

TEST_F (SofaWriterTest, WrittenSetPassesTheReadersCheckAndKeepsItsValues)
{
    // Ten delays for five measurements is one per measurement and receiver, which the reader must
    // report as an M,R delay table.
    auto set = makeSet (5, 16);
    for (int i = 0; i < 10; ++i)
        set.delays.push_back (0.5f * (float) i);
    set.attributes["Title"] = "fixture";
    set.attributes["DataType"] = "FIR"; // overriding a default with the same value is harmless

    // Spaces and a non-ASCII letter in the name check that the path reaches the file system
    // unchanged.
    const auto file = path ("ä set with spaces.sofa");
    ASSERT_EQ (sofa::writeSimpleFreeFieldHrir (file, set), "");

    int err = -1;
    auto hrtf = load (file, err);
    ASSERT_NE (hrtf, nullptr) << "libmysofa error " << err;
    EXPECT_EQ (mysofa_check (hrtf.get()), MYSOFA_OK);

    EXPECT_EQ (hrtf->M, 5u);
    EXPECT_EQ (hrtf->R, 2u);
    EXPECT_EQ (hrtf->N, 16u);
    EXPECT_EQ (hrtf->DataSamplingRate.values[0], 44100.0f);
    EXPECT_EQ (attribute (hrtf->attributes, "Title"), "fixture");
    EXPECT_EQ (attribute (hrtf->attributes, "RoomType"), "free field");
    EXPECT_EQ (attribute (hrtf->attributes, "SOFAConventions"), "SimpleFreeFieldHRIR");
    EXPECT_EQ (attribute (hrtf->DataDelay.attributes, "DIMENSION_LIST"), "M,R");
    EXPECT_EQ (attribute (hrtf->SourcePosition.attributes, "Type"), "spherical");

    ASSERT_EQ (hrtf->DataIR.elements, set.impulseResponses.size());
    // The reader must return the floats in exactly the order they were written: measurement, then
    // receiver, then sample.
    for (size_t i = 0; i < set.impulseResponses.size(); ++i)
        ASSERT_FLOAT_EQ (hrtf->DataIR.values[i], set.impulseResponses[i]) << i;

    ASSERT_EQ (hrtf->DataDelay.elements, 10u);
    // Delay 7 was written as 0.5 * 7 = 3.5.
    EXPECT_FLOAT_EQ (hrtf->DataDelay.values[7], 3.5f);

    // Three coordinates per measurement gives 5 * 3 = 15; values 3 to 5 are measurement 1: azimuth
    // 72, elevation 10, distance 1.5.
    ASSERT_EQ (hrtf->SourcePosition.elements, 15u);
    EXPECT_FLOAT_EQ (hrtf->SourcePosition.values[3], 72.0f);
    EXPECT_FLOAT_EQ (hrtf->SourcePosition.values[4], 10.0f);
    EXPECT_FLOAT_EQ (hrtf->SourcePosition.values[5], 1.5f);
}

TEST_F (SofaWriterTest, SharedOrMissingDelaysAreStoredOncePerReceiver)
{
    // Two delays (one per receiver) and no delays at all must both be stored as a single row per
    // receiver with dimensions I,R; with no delays that row holds zeros, so value 1 reads 0.
    for (const auto& delays : { std::vector<float> { 2.0f, 3.0f }, std::vector<float> {} })
    {
        auto set = makeSet (3, 8);
        set.delays = delays;
        // A non-default room type must reach the RoomType attribute.
        set.roomType = "reverberant";
        // Both passes write the same name, so the second overwrites the first.
        const auto file = path ("shared.sofa");
        ASSERT_EQ (sofa::writeSimpleFreeFieldHrir (file, set), "");

        int err = -1;
        auto hrtf = load (file, err);
        ASSERT_NE (hrtf, nullptr) << err;
        EXPECT_EQ (mysofa_check (hrtf.get()), MYSOFA_OK);
        EXPECT_EQ (attribute (hrtf->attributes, "RoomType"), "reverberant");
        EXPECT_EQ (attribute (hrtf->DataDelay.attributes, "DIMENSION_LIST"), "I,R");
        ASSERT_EQ (hrtf->DataDelay.elements, 2u);
        EXPECT_FLOAT_EQ (hrtf->DataDelay.values[1], delays.empty() ? 0.0f : 3.0f);
    }
}

// Each case spoils one thing in an otherwise valid 4 x 8 set; three delays are neither one per
// receiver nor one per measurement and receiver.
TEST_F (SofaWriterTest, BadShapesAndUnwritablePathsAreRefusedWithAReason)
{
    struct Case
    {
        const char* name;
        std::function<void (sofa::HrirSet&)> spoil;
    };

    const Case cases[] = {
        { "no measurements", [] (auto& s) { s.numMeasurements = 0; } },
        { "no receivers", [] (auto& s) { s.numReceivers = 0; } },
        { "no samples", [] (auto& s) { s.numSamples = 0; } },
        { "short positions", [] (auto& s) { s.sourcePositions.pop_back(); } },
        { "short responses", [] (auto& s) { s.impulseResponses.pop_back(); } },
        { "odd delays", [] (auto& s) { s.delays = { 1.0f, 2.0f, 3.0f }; } },
        { "no room type", [] (auto& s) { s.roomType.clear(); } },
    };

    for (const auto& c : cases)
    {
        auto set = makeSet (4, 8);
        c.spoil (set);
        const auto file = path ("bad.sofa");
        EXPECT_NE (sofa::writeSimpleFreeFieldHrir (file, set), "") << c.name;
        // A refused set must leave no file, not even a partly written one.
        EXPECT_FALSE (juce::File (file).exists()) << c.name;
    }

    // The parent folder does not exist, so the file cannot be opened for writing.
    const auto missingFolder = path ("no such folder/x.sofa");
    EXPECT_NE (sofa::writeSimpleFreeFieldHrir (missingFolder, makeSet (2, 4)), "");
}
