// Crafted SOFA files, written at test time, that libmysofa opens but that would hang the loader,
// allocate without bound or give filters that are not finite: each is refused or loads into
// lookups that stay finite, and the handler goes on.

#include "engine/ResourceFiles.h"
#include "SofaHandlerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

#include <sys/stat.h>

namespace
{
    // One table row: the name becomes the test's name, craft alters a valid grid set before it is
    // written, and refusal is the text the warning must contain.
    struct CraftedFile
    {
        const char* name;
        std::function<void (sofa::HrirSet&)> craft;
        const char* refusal; // what the warning says after the path; null: the file loads
    };

    void setRate (sofa::HrirSet& set, double rate) { set.sampleRate = rate; }

    // Trims the set to a single measurement with three position values and two channels of
    // numSamples each; numSamples itself is kept, so a row that changes the length must resize the
    // responses again, as "responses of 11 s" does.
    void keepOne (sofa::HrirSet& set)
    {
        set.numMeasurements = 1;
        set.sourcePositions.resize (3);
        set.impulseResponses.resize (2 * (size_t) set.numSamples);
    }

    // Refused rows check that the warning names the failing check and the value; rows with nullptr
    // sit at a limit and must load without warnings. For example, 11 s at 48000 Hz gives 528000
    // samples, which is past the 10 s limit. Index 2 of sourcePositions is the third value of
    // measurement 0, which the warning reports as its distance.
    const CraftedFile craftedFiles[] = {
        { "rate 1e-30 Hz", [] (auto& s) { setRate (s, 1.0e-30); }, "Data.SamplingRate 1e-30 Hz lies outside 8000 to 384000 Hz" },
        { "rate 1 Hz", [] (auto& s) { setRate (s, 1.0); }, "Data.SamplingRate 1 Hz lies outside 8000 to 384000 Hz" },
        { "rate 100 Hz", [] (auto& s) { setRate (s, 100.0); }, "Data.SamplingRate 100 Hz lies outside" },
        { "rate 1 MHz", [] (auto& s) { setRate (s, 1.0e6); }, "Data.SamplingRate 1000000 Hz lies outside" },
        { "rate 8 kHz", [] (auto& s) { setRate (s, 8000.0); }, nullptr },
        { "a distance of 1e30 m", [] (auto& s) { s.sourcePositions[2] = 1.0e30; }, "measurement 0 lies 1e+30 m from the listener, outside 0.001 to 50 m" },
        { "a distance of 0 m", [] (auto& s) { s.sourcePositions[2] = 0.0; }, "measurement 0 lies 0 m from the listener, outside 0.001 to 50 m" },
        { "a NaN response sample", [] (auto& s) { s.impulseResponses[5] = NAN; }, "Data.IR value NaN at index 5 is not finite" },
        { "an infinite response sample", [] (auto& s) { s.impulseResponses[70] = -INFINITY; }, "Data.IR value -infinity at index 70 is not finite" },
        { "a response sample of 1e30", [] (auto& s) { s.impulseResponses[0] = 1.0e30f; }, "Data.IR value 1e+30 at index 0 exceeds 1000000" },
        { "delays of 3e38", [] (auto& s) { s.delays = { 3.0e38f, 3.0e38f }; }, "Data.Delay value 3e+38 at index 0 exceeds 48000 samples (1 s at the file's rate)" },
        { "responses of 11 s", [] (auto& s) { keepOne (s); s.numSamples = 11 * 48000; s.impulseResponses.assign (2 * (size_t) s.numSamples, 0.001f); },
          "its responses of 528000 samples at 48000 Hz are longer than 10 s" },
        { "one measurement", [] (auto& s) { keepOne (s); }, nullptr },
        { "all positions equal", [] (auto& s) { for (size_t i = 0; i < s.sourcePositions.size(); i += 3) s.sourcePositions[i] = 30.0, s.sourcePositions[i + 1] = 0.0; }, nullptr },
        { "delays of 20 samples", [] (auto& s) { s.delays = { 20.0f, 3.0f }; }, nullptr },
    };

    // Test names may hold only letters, digits and underscores, so every other character becomes
    // '_': "rate 1e-30 Hz" becomes "rate_1e_30_Hz". The cast to unsigned char keeps isalnum
    // defined for negative chars.
    std::string nameOf (const testing::TestParamInfo<CraftedFile>& info)
    {
        std::string name;
        for (auto* p = info.param.name; *p != 0; ++p)
            name += std::isalnum ((unsigned char) *p) ? *p : '_';
        return name;
    }

    /** Positions that reach every corner of a lookup: the listener's centre, below it, far
        beyond any measurement, and directions all round. */
    std::vector<std::array<double, 3>> awkwardPositions()
    {
        // 7 distances × 4 azimuths × 3 elevations give 84 positions, stored as azimuth, elevation,
        // distance to match the argument order of getFilter below.
        std::vector<std::array<double, 3>> positions;
        for (const auto distance : { 0.0, -0.0, 1.0e-30, -1.0, 0.5, 1.0, 1.0e30 })
            for (const auto azimuth : { 0.0, 1.1, -2.5, 3.1415927 })
                for (const auto elevation : { 0.0, 0.7, -1.5707964 })
                    positions.push_back ({ azimuth, elevation, distance });
        return positions;
    }

    ::testing::AssertionResult isFinite (const SofaFilter& f)
    {
        // The failure names the first bad value: the delays first, then each of filterLength
        // samples in both channels.
        if (! std::isfinite (f.delayLeft) || ! std::isfinite (f.delayRight))
            return ::testing::AssertionFailure() << "delays " << f.delayLeft << ", " << f.delayRight;

        for (int i = 0; i < f.filterLength; ++i)
            if (! std::isfinite (f.irLeft[i]) || ! std::isfinite (f.irRight[i]))
                return ::testing::AssertionFailure() << "sample " << i << " at distance " << f.distance;

        return ::testing::AssertionSuccess();
    }

    class CraftedSofaFiles : public ::testing::TestWithParam<CraftedFile>,
                             protected SofaHandlerFixture
    {
    protected:
        // Waits up to 20000 ms. The returned length is 0 for a refused file and positive for one
        // that loads.
        int loadAndWait (const juce::String& path) { return SofaHandlerFixture::loadAndWait (path, 20000); }
    };
}

TEST_P (CraftedSofaFiles, AreRefusedOrGiveFiniteLookups)
{
    const auto& crafted = GetParam();
    // The base set has id 1; the follow-up file has id 2, so its first left sample of 200 shows
    // that the later load replaced the crafted set.
    auto set = SofaTestFiles::gridSet (48000.0, 1.0f);
    crafted.craft (set);
    const auto path = files.write ("crafted.sofa", set);

    const auto length = loadAndWait (path);

    if (crafted.refusal != nullptr)
    {
        EXPECT_EQ (length, 0);
        EXPECT_FALSE (handler.hasData());

        // Which check refused it, with the value, so that the user can mend the file.
        const auto seen = warnings.get();
        ASSERT_EQ (seen.size(), 1u);
        // The warning comes as a pair: a title carrying error code 1000, and a body holding the
        // path, a newline and the reason.
        EXPECT_TRUE (seen[0].first.startsWith ("failed to load file (err 1000")) << seen[0].first;
        EXPECT_TRUE (seen[0].second.startsWith (path + "\n")) << seen[0].second;
        EXPECT_TRUE (seen[0].second.contains (crafted.refusal)) << seen[0].second;
    }
    else
    {
        EXPECT_GT (length, 0);
        EXPECT_TRUE (warnings.get().empty());
    }

    // Every one of the 84 positions is looked up with interpolation on and off, whether or not the
    // file loaded.
    for (const bool interpolationOff : { false, true })
    {
        handler.interpolationOff = interpolationOff;

        for (const auto& p : awkwardPositions())
            ASSERT_TRUE (isFinite (handler.getFilter (p[0], p[1], p[2]))) << p[0] << ", " << p[1] << ", " << p[2];
    }

    // The handler goes on with the next file.
    EXPECT_EQ (loadAndWait (files.write ("valid.sofa", SofaTestFiles::gridSet (48000.0, 2.0f))), 32);
    // 200 is the first sample of the id 2 set, so this confirms the handler now serves the new
    // file.
    EXPECT_EQ (handler.getFilter (0.0, 0.0, 1.0).irLeft[0], 200.0f);
}

// One test runs for each of the 15 table rows, named through nameOf.
INSTANTIATE_TEST_SUITE_P (Table, CraftedSofaFiles, ::testing::ValuesIn (craftedFiles), nameOf);

//==============================================================================
TEST (CraftedSofaFile, APipeIsNeitherListedNorOpened)
{
    SofaTestFiles files;
    WarningRecorder warnings;
    files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));
    const auto pipe = files.folder.getChildFile ("pipe.sofa").getFullPathName();
    // mkfifo makes a named pipe with owner read and write; opening it for reading would block
    // until a writer appears, so any open of it would hang.
    ASSERT_EQ (mkfifo (pipe.toRawUTF8(), 0600), 0);

    // Only the regular file is listed; the pipe is left out despite its .sofa name.
    const auto list = getHrtfFileListIn (files.folder);
    ASSERT_EQ (list.size(), 1);
    EXPECT_EQ (list[0].getFileName(), "a.sofa");

    // Asked for by path all the same: refused like a folder, at once, and nothing changes.
    SofaHandler handler;
    bool calledBack = false;
    handler.loadSofa (pipe, [&] (int) { calledBack = true; });
    // The callback must stay silent for all 200 ms, because the refusal happens before any load
    // starts.
    pumpMessagesFor (200);
    EXPECT_FALSE (calledBack);
    ASSERT_EQ (warnings.get().size(), 1u);
    EXPECT_EQ (warnings.get()[0].first, "failed to load file (err -1)");

    // The loader itself never opens it either (a pipe swapped in after the request).
    const auto result = openSofaFile (pipe, {});
    EXPECT_EQ (result.dataSet, nullptr);
    EXPECT_EQ (result.errorCode, MYSOFA_READ_ERROR);
}

TEST (CraftedSofaFile, ALoadPastTheTimeLimitIsGivenUpWithTheLoadError)
{
    SofaTestFiles files;
    WarningRecorder warnings;
    const auto path = files.write ("slow.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));

    SofaHandler handler;
    handler.loaderThread.sampleRate = 48000.0;
    // A limit of 0 ms means every load runs past it.
    handler.loaderThread.loadTimeLimitMs = 0;

    int length = -1;
    handler.loadSofa (path, [&] (int n) { length = n; });
    // length starts at -1 so that a callback passing 0 can be told apart from no callback at all.
    ASSERT_TRUE (pumpMessagesUntil ([&] { return length >= 0; }));

    EXPECT_EQ (length, 0);
    EXPECT_FALSE (handler.hasData());
    ASSERT_EQ (warnings.get().size(), 1u);
    // The code in the warning title is SofaLoaderThread::timedOutError, and the body gives the
    // limit as "0.0 s".
    EXPECT_EQ (warnings.get()[0].first, "failed to load file (err " + juce::String (SofaLoaderThread::timedOutError) + ")");
    EXPECT_EQ (warnings.get()[0].second, path + "\nthe load took longer than 0.0 s and was given up");
}
