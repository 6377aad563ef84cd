/*
 * Runs the SOFA handler from end to end. A load runs on its loader thread and finishes through
 * callbacks on the message loop, which the tests pump on this thread. The next getFilter or
 * getLeftChannels lookup then takes the loaded data over. The small grid sets used here give each
 * measurement a first left sample of the set's id times 100 plus the measurement's index, so one
 * sample shows which file and which measurement answered. The tests cover the pass-through state,
 * repeated and superseded requests, refused paths, unreadable files and their warnings, slow-load
 * reports, and openSofaFile's resampling.
 */
#include "SofaHandlerFixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <cstring>

namespace
{
    double radians (double degrees) { return degrees * juce::MathConstants<double>::pi / 180.0; }

    // Combines gtest's fixture with SofaHandlerFixture, so each test gets its own handler at 48
    // kHz, its own folder of files and its own warning record.
    struct SofaHandlerTest : ::testing::Test, SofaHandlerFixture
    {

        /** Lets any load still under way finish and its callbacks run. */
        void settle() { pumpMessagesFor (4 * handler.pollIntervalMs); }

        /** The first left sample at a measurement's own position: id * 100 + measurement. */
        float firstSampleAt (double sofaAzimuthDegrees, double elevationDegrees = 0.0)
        {
            // Negates the azimuth because the handler's azimuth runs opposite to SOFA's. SOFA 30
            // degrees is asked for as -30 degrees, and SOFA 270 is the handler's +90.
            return handler.getFilter (radians (-sofaAzimuthDegrees), radians (elevationDegrees), 1.0).irLeft[0];
        }
    };
}

TEST_F (SofaHandlerTest, NeverLoadedHandlerPassesSoundThrough)
{
    // Before any load, every position gets a one-sample unit impulse with no delay. This includes
    // a NaN azimuth. The answer reports the default position, not the one asked for.
    for (const auto& position : { std::array<double, 3> { 0.0, 0.0, 1.0 }, { 1.2, -0.4, 3.0 }, { NAN, 0.0, 0.5 } })
    {
        const auto filter = handler.getFilter (position[0], position[1], position[2]);
        EXPECT_EQ (filter.filterLength, 1);
        EXPECT_EQ (filter.irLeft[0], 1.0f);
        EXPECT_EQ (filter.irRight[0], 1.0f);
        EXPECT_EQ (filter.delayLeft, 0.0f);
        EXPECT_EQ (filter.delayRight, 0.0f);
        EXPECT_EQ (filter.azimuth, 0.0);
        EXPECT_EQ (filter.elevation, 0.0);
        EXPECT_EQ (filter.distance, 1.0);
    }
    EXPECT_FALSE (handler.hasData());
    EXPECT_EQ (handler.getMaxDelay(), 0);
    EXPECT_EQ (handler.getFileSampleRate(), 0.0);
}

TEST_F (SofaHandlerTest, LoadCallsBackOnceThenTheNextLookupTakesTheDataOver)
{
    const auto path = files.write ("a set.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));

    // The callback is given the response length, 32 samples for a grid set at its own rate.
    EXPECT_EQ (loadAndWait (path), 32);
    EXPECT_TRUE (handler.hasData());

    // Measurement 1 lies at SOFA azimuth 30, so its left ear gives 101 and its right ear -101. The
    // last sample, 101/32, shows that the whole response was copied, not just its start.
    const auto filter = handler.getFilter (radians (-30.0), 0.0, 1.0);
    EXPECT_EQ (filter.filterLength, 32);
    EXPECT_EQ (filter.irLeft[0], 101.0f);
    EXPECT_EQ (filter.irRight[0], -101.0f);
    EXPECT_FLOAT_EQ (filter.irLeft[31], 101.0f / 32.0f);
    EXPECT_EQ (filter.azimuth, radians (-30.0));
    EXPECT_EQ (handler.getFileSampleRate(), 48000.0);

    // +90 degrees (to the right) is SOFA's azimuth 270.
    EXPECT_EQ (firstSampleAt (270.0), 109.0f);
    EXPECT_EQ (handler.getFilter (radians (90.0), 0.0, 1.0).irLeft[0], 109.0f);
    // Elevation 30 at azimuth 0 is measurement 12.
    EXPECT_EQ (firstSampleAt (0.0, 30.0), 112.0f);
    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (SofaHandlerTest, FinishedLoadsCallBackWithoutWaitingForThePoll)
{
    // An hour between the polls that release replaced data: only the quick ticks that run
    // while a load is under way can call back.
    handler.pollIntervalMs = 3600 * 1000;

    // The second load replaces data a lookup has taken over, which the ticks release later.
    for (const auto id : { 1.0f, 2.0f })
    {
        // The second pass must read 201 rather than 101, so the data of the second load has
        // replaced that of the first.
        const auto path = files.write ("set " + juce::String (id) + ".sofa", SofaTestFiles::gridSet (48000.0, id));
        EXPECT_EQ (loadAndWait (path, 20000), 32);
        EXPECT_EQ (firstSampleAt (30.0), id * 100.0f + 1.0f);
    }
}

TEST_F (SofaHandlerTest, LoadedPathIsLoadedAgainOnlyAtAnotherRate)
{
    const auto path = files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));
    loadAndWait (path);
    // This lookup takes the loaded data over, so the request below meets a file that is already in
    // use.
    handler.getFilter (0.0, 0.0, 1.0);

    // The same file at the same rate: nothing to load, and no callback.
    int calls = 0;
    // Same path at the same rate: the loader does not start and the callback never runs. settle
    // pumps long enough that a late callback would be counted.
    handler.loadSofa (path, [&] (int) { ++calls; });
    EXPECT_FALSE (handler.loaderThread.isLoading());
    settle();
    EXPECT_EQ (calls, 0);
    EXPECT_EQ (handler.getFilter (0.1, 0.0, 1.0).filterLength, 32);

    // At twice the rate every response is twice as long; back at the first rate, as it was.
    for (const auto& [rate, length] : { std::pair { 96000.0, 64 }, std::pair { 48000.0, 32 } })
    {
        // A change of rate makes the same path load again. At 96 kHz each response doubles to 64
        // samples, and back at 48 kHz it is 32 again. The file's own rate stays 48 kHz throughout.
        handler.loaderThread.sampleRate = rate;
        EXPECT_EQ (loadAndWait (path), length) << rate;
        EXPECT_EQ (handler.getFilter (0.2, 0.0, 1.0).filterLength, length) << rate;
        EXPECT_EQ (handler.getFileSampleRate(), 48000.0);
    }

    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (SofaHandlerTest, ALoadKeepsTheRateItWasRequestedAt)
{
    // A prepare at another rate while a load is still to start must not change that load: a
    // file made for one rate (the ILD model's) would be resampled into another.
    const auto one = files.write ("1.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));
    // The rate changes right after the request, before any message runs. The answer of 32 samples
    // rather than 64 shows that the load used the rate in force when it was requested.
    int length = -1;
    handler.loadSofa (one, [&] (int n) { length = n; });
    handler.loaderThread.sampleRate = 96000.0;

    ASSERT_TRUE (pumpMessagesUntil ([&] { return length >= 0; }));
    EXPECT_EQ (length, 32);
    EXPECT_EQ (handler.getFilter (0.0, 0.0, 1.0).filterLength, 32);
}

TEST_F (SofaHandlerTest, RequestsDuringALoadLetItGoForTheNewest)
{
    std::vector<juce::String> paths;
    for (int id = 1; id <= 4; ++id)
        paths.push_back (files.write ("set" + juce::String (id) + ".sofa", SofaTestFiles::gridSet (48000.0, (float) id)));

    // The clock is counted, not timed: each read marks a load starting or the last one ending.
    std::atomic<int> clockReads { 0 };
    handler.loaderThread.setClock ([&] { ++clockReads; return juce::int64 (0); });

    // No message runs between the requests, so all of them arrive while load 1 is under way.
    std::vector<int> calls (5, 0);
    // No pumping happens between the four requests, so requests 2 to 4 come while load 1 is under
    // way. Only request 4's callback runs, once; calls[0] is an unused slot, because the index is
    // the id.
    for (int id = 1; id <= 4; ++id)
        handler.loadSofa (paths[(size_t) id - 1], [&calls, id] (int) { ++calls[(size_t) id]; });

    ASSERT_TRUE (pumpMessagesUntil ([&] { return calls[4] > 0; }));
    settle();

    EXPECT_EQ (calls, (std::vector<int> { 0, 0, 0, 0, 1 }));
    EXPECT_EQ (clockReads.load(), 5) << "one clock reading as each load starts and one as the last ends: "
                                        "the loads of files 1 to 3 were let go of, not finished";
    // The value 400 is set 4, measurement 0, so the newest request's data is the data in use.
    EXPECT_EQ (firstSampleAt (0.0), 400.0f);
}

TEST_F (SofaHandlerTest, RequestForTheLoadedFileWhileAnotherLoadsDropsThatLoad)
{
    const auto one = files.write ("1.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));
    const auto two = files.write ("2.sofa", SofaTestFiles::gridSet (48000.0, 2.0f));
    const auto three = files.write ("3.sofa", SofaTestFiles::gridSet (48000.0, 3.0f));

    // File 2 is still loading (no message runs between the requests) when file 1 is asked for
    // again; so is file 3, waiting behind file 2, in the second case.
    loadAndWait (one);

    // The first round has only file 2 loading; the second also has file 3 queued behind it. In
    // both, asking again for file 1, the loaded file, drops the others. Its callback runs once
    // with 32, theirs never run, the data still reads 100 and no load is left under way.
    for (const auto& between : { juce::StringArray { two }, juce::StringArray { two, three } })
    {
        EXPECT_EQ (firstSampleAt (0.0), 100.0f);

        std::vector<int> calls ((size_t) between.size(), 0);
        for (int i = 0; i < between.size(); ++i)
            handler.loadSofa (between[i], [&calls, i] (int) { ++calls[(size_t) i]; });

        int callsOneAgain = 0, lengthGiven = -1;
        handler.loadSofa (one, [&] (int n) { ++callsOneAgain; lengthGiven = n; });

        ASSERT_TRUE (pumpMessagesUntil ([&] { return callsOneAgain > 0; }));
        settle();
        EXPECT_EQ (callsOneAgain, 1);
        EXPECT_EQ (lengthGiven, 32);
        EXPECT_EQ (calls, std::vector<int> ((size_t) between.size(), 0));
        EXPECT_EQ (firstSampleAt (0.0), 100.0f) << between.joinIntoString (", ");
        EXPECT_EQ (handler.getLoadsUnderway(), 0);
    }
}

TEST_F (SofaHandlerTest, OnlyAChangedPositionOrNewDataRunsALookup)
{
    loadAndWait (files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f)));

    const auto azimuth = radians (-30.0);
    auto filter = handler.getFilter (azimuth, 0.0, 1.0);
    ASSERT_EQ (filter.irLeft[0], 101.0f);

    // A lookup rewrites the arrays; a mark left in them shows whether one ran.
    filter.irLeft[0] = -7.0f;
    // The returned arrays are the handler's own. The mark written through them is read back when
    // the position is unchanged, so no lookup ran. A change of 1e-12 radians is enough to run one
    // again.
    EXPECT_EQ (handler.getFilter (azimuth, 0.0, 1.0).irLeft[0], -7.0f);
    EXPECT_EQ (handler.getFilter (azimuth + 1.0e-12, 0.0, 1.0).irLeft[0], 101.0f);

    // A position that is no number is never equal, but is not looked up either.
    handler.getFilter (azimuth, 0.0, 1.0).irLeft[0] = -7.0f;
    // NaN is unequal to everything, so this counts as a changed position, yet no lookup runs. The
    // mark survives, while the NaN azimuth is still stored in the answer.
    const auto nan = handler.getFilter (NAN, 0.0, 1.0);
    EXPECT_TRUE (std::isnan (nan.azimuth));
    EXPECT_EQ (nan.irLeft[0], -7.0f);
}

TEST_F (SofaHandlerTest, InterpolationSwitchActsAtTheNextLookup)
{
    loadAndWait (files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f)));

    // Between the measurements at SOFA azimuths 0 and 30, nearer to 30 (value 101): a blend of
    // measurements is no whole number.
    const auto between = radians (-20.0);
    // Handler -20 degrees is SOFA 20, between measurements 0 (value 100) and 1 (value 101).
    const auto interpolated = handler.getFilter (between, 0.0, 1.0).irLeft[0];
    EXPECT_NE (interpolated, std::round (interpolated));

    // Also at the position looked up last: its answer was of the other mode.
    handler.interpolationOff = true;
    // Switching the mode alone forces a fresh lookup at the same position. Nearest mode picks
    // measurement 1, at SOFA 30.
    EXPECT_EQ (handler.getFilter (between, 0.0, 1.0).irLeft[0], 101.0f);
    EXPECT_EQ (handler.getFilter (between + 1.0e-9, 0.0, 1.0).irLeft[0], 101.0f);

    handler.interpolationOff = false;
    // Switching back gives exactly the blend from before.
    EXPECT_EQ (handler.getFilter (between, 0.0, 1.0).irLeft[0], interpolated);
}

TEST_F (SofaHandlerTest, LeftChannelsAreTheSamplesOfTheWholeLookup)
{
    // Nine 7-sample channels of noise per response and a delay pair per measurement, so that
    // every weight and its rounding shows; and the KEMAR set's real neighbourhoods.
    auto grid = SofaTestFiles::gridSet (48000.0, 1.0f, 63);
    // A fixed seed, so any failure repeats.
    juce::Random random (17);
    for (auto& sample : grid.impulseResponses)
        sample = random.nextFloat() * 2.0f - 1.0f;
    // One random delay pair per measurement, from 0 to 20 samples, so blended delays differ from
    // each stored pair.
    for (int m = 0; m < grid.numMeasurements; ++m)
        grid.delays.insert (grid.delays.end(), { random.nextFloat() * 20.0f, random.nextFloat() * 20.0f });

    struct Set { juce::String path; int channelsPerResponse; };
    // The noise set packs nine channels into each response. The set at kemarPath() is read as a
    // single channel.
    const Set sets[] = { { files.write ("noise.sofa", grid), 9 }, { kemarPath(), 1 } };

    // Degrees, degrees, metres: on a measurement, between measurements, and nearer and farther
    // than every measurement.
    const std::array<double, 3> positions[] = {
        { 0.0, 0.0, 1.0 }, { -20.0, 0.0, 1.0 }, { -20.0, 10.0, 1.4 }, { 100.0, -25.0, 1.0 },
        { 47.0, 12.0, 0.2 }, { 170.0, 80.0, 5.0 }, { -135.0, -60.0, 1.4 },
    };

    for (const auto& set : sets)
    {
        // A second handler given the same file supplies the full lookup as the reference. Both
        // loads are started before any pumping.
        SofaHandler whole;
        whole.loaderThread.sampleRate = 48000.0;
        bool wholeLoaded = false;
        whole.loadSofa (set.path, [&] (int) { wholeLoaded = true; });
        loadAndWait (set.path);
        ASSERT_TRUE (pumpMessagesUntil ([&] { return wholeLoaded; }));

        for (const bool nearest : { false, true })
        {
            handler.interpolationOff = nearest;
            whole.interpolationOff = nearest;

            for (const auto& p : positions)
            {
                const auto reference = whole.getFilter (radians (p[0]), radians (p[1]), p[2]);
                const std::vector<float> left (reference.irLeft, reference.irLeft + reference.filterLength);
                const auto at = set.path + " at " + juce::String (p[0]) + ", " + juce::String (p[1]) + ", "
                              + juce::String (p[2]) + (nearest ? ", nearest" : "");

                // Growing: an answer cached for fewer channels must not stand in for more.
                for (const int channels : { 1, 3, 9 })
                {
                    // Only the first n samples must match the reference. Here n is the channels
                    // asked for, capped at the channels per response, times the samples per
                    // channel. For a one-channel set, every request covers the whole response.
                    const auto part = handler.getLeftChannels (radians (p[0]), radians (p[1]), p[2], channels, set.channelsPerResponse);
                    ASSERT_EQ (part.filterLength, reference.filterLength);
                    const auto n = juce::jmin (channels, set.channelsPerResponse) * (part.filterLength / set.channelsPerResponse);

                    EXPECT_EQ (std::memcmp (part.irLeft, left.data(), sizeof (float) * (size_t) n), 0) << at << ", " << channels << " channels";
                    EXPECT_EQ (part.delayLeft, reference.delayLeft) << at;
                    EXPECT_EQ (part.delayRight, reference.delayRight) << at;
                }
            }
        }
    }
}

TEST_F (SofaHandlerTest, MaxDelayIsTheLargestDelayTruncatedAndNeverNegative)
{
    struct Case { const char* name; std::vector<float> delays; int expected; };
    const Case cases[] = {
        { "all negative.sofa", { -3.0f, -0.5f }, 0 },
        { "fractional.sofa", { 4.0f, 23.9f }, 23 },
    };

    for (const auto& c : cases)
    {
        auto set = SofaTestFiles::gridSet (48000.0, 1.0f);
        // Each measurement's delays are 0.01 below the last one's, so measurement 0 holds the
        // largest pair. A largest delay of -0.5 gives 0, and 23.9 truncates to 23.
        for (int m = 0; m < set.numMeasurements; ++m)
            set.delays.insert (set.delays.end(), { c.delays[0] - (float) m * 0.01f, c.delays[1] - (float) m * 0.01f });

        loadAndWait (files.write (c.name, set));
        // The maximum delay counts only data that a lookup has taken over.
        EXPECT_EQ (handler.getMaxDelay(), 0) << "no lookup yet, so nothing was taken over";
        handler.getFilter (0.0, 0.0, 1.0);
        EXPECT_EQ (handler.getMaxDelay(), c.expected) << c.name;
    }
}

TEST_F (SofaHandlerTest, SharedDelaysAreAnsweredAsStored)
{
    auto set = SofaTestFiles::gridSet (48000.0, 1.0f);
    // One delay pair for all measurements. Both blended and nearest lookups must return it as
    // stored.
    set.delays = { 3.0f, 4.0f };
    loadAndWait (files.write ("shared delays.sofa", set));

    for (const bool nearest : { false, true })
    {
        handler.interpolationOff = nearest;
        const auto filter = handler.getFilter (radians (-20.0), radians (nearest ? 5.0 : 10.0), 1.0);
        EXPECT_EQ (filter.delayLeft, 3.0f);
        EXPECT_EQ (filter.delayRight, 4.0f);
    }
}

TEST_F (SofaHandlerTest, FailedOpenLeavesNoDataButKeepsTheLastDelaysUntilAGoodLoad)
{
    auto good = SofaTestFiles::gridSet (48000.0, 1.0f);
    good.delays = { 5.0f, 6.0f };
    loadAndWait (files.write ("good.sofa", good));
    handler.getFilter (0.3, 0.0, 1.0);

    const auto broken = files.writeBytes ("broken.sofa", juce::MemoryBlock ("not a SOFA file", 15));
    // A failed load still calls back, with length 0, and leaves the handler without data.
    EXPECT_EQ (loadAndWait (broken), 0);
    EXPECT_FALSE (handler.hasData());

    // The first lookup after the failure has length 0. It keeps the delays and the position of the
    // last good answer: azimuth 0.3, not the 0.5 asked for.
    const auto filter = handler.getFilter (0.5, 0.0, 1.0);
    EXPECT_EQ (filter.filterLength, 0);
    EXPECT_EQ (filter.delayLeft, 5.0f);
    EXPECT_EQ (filter.delayRight, 6.0f);
    EXPECT_EQ (filter.azimuth, 0.3);
    EXPECT_FALSE (handler.hasData());
    EXPECT_EQ (handler.getMaxDelay(), 0);

    const auto seen = warnings.get();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_TRUE (seen[0].first.startsWith ("failed to load file (err ")) << seen[0].first;
    // The number in the title comes from the library, not the -1 used for refused paths.
    EXPECT_NE (seen[0].first, "failed to load file (err -1)");
    EXPECT_EQ (seen[0].second, broken + "\nlibmysofa cannot open it: not a SOFA file libmysofa can read (invalid format)");

    int againCalls = 0;
    // The failed path now counts as loaded, so asking for it again neither loads nor calls back.
    handler.loadSofa (broken, [&] (int) { ++againCalls; });
    settle();
    EXPECT_EQ (againCalls, 0);

    EXPECT_EQ (loadAndWait (files.write ("next.sofa", SofaTestFiles::gridSet (48000.0, 3.0f))), 32);
    EXPECT_EQ (firstSampleAt (0.0), 300.0f);
    EXPECT_TRUE (handler.hasData());
}

TEST_F (SofaHandlerTest, PathsThatNameNoFileAreRefusedAndChangeNothing)
{
    loadAndWait (files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f)));
    handler.getFilter (0.0, 0.0, 1.0);

    const auto folderNamedLikeAFile = files.folder.getChildFile ("folder.sofa");
    ASSERT_TRUE (folderNamedLikeAFile.createDirectory());

    // The four cases are an empty path, a missing file, a directory and a relative path. The empty
    // path's warning text has a placeholder where the path would be.
    const std::pair<juce::String, juce::String> paths[] = {
        { {}, "(no file)\nno file given: the data folder holds none of this kind, or the number chosen lies beyond its files" },
        { files.folder.getChildFile ("missing.sofa").getFullPathName(), "no such file" },
        { folderNamedLikeAFile.getFullPathName(), "not a regular file (a folder, pipe or device)" },
        { "relative.sofa", "not an absolute path" },
    };
    int calls = 0;
    for (const auto& path : paths)
    {
        handler.loadSofa (path.first, [&] (int) { ++calls; });
        // Each refusal happens before the loader starts, so nothing is loading right after the
        // call.
        EXPECT_FALSE (handler.loaderThread.isLoading());
    }
    settle();

    EXPECT_EQ (calls, 0);
    EXPECT_TRUE (handler.hasData());
    EXPECT_EQ (firstSampleAt (30.0), 101.0f);

    const auto seen = warnings.get();
    ASSERT_EQ (seen.size(), std::size (paths));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_EQ (seen[i].first, "failed to load file (err -1)");
        // Each warning has the title of error -1; its text is the path, then the reason on the
        // next line.
        EXPECT_EQ (seen[i].second, paths[i].first.isEmpty() ? paths[i].second : paths[i].first + "\n" + paths[i].second);
    }
}

TEST_F (SofaHandlerTest, BadFilesAreFailedLoadsWithLibrarysCodeAndTheHandlerGoesOn)
{
    const auto valid = files.write ("valid.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));
    juce::MemoryBlock validBytes;
    ASSERT_TRUE (juce::File (valid).loadFileAsData (validBytes));

    juce::MemoryBlock randomBytes (4096);
    juce::Random random (7);
    random.fillBitsRandomly (randomBytes.getData(), randomBytes.getSize());

    // These files open as SOFA, but each has a value the handler's checks reject: a NaN rate, an
    // infinite source position, a NaN delay or another convention.
    auto nanRate = SofaTestFiles::gridSet (48000.0, 1.0f);
    nanRate.sampleRate = NAN;
    auto infinitePosition = SofaTestFiles::gridSet (48000.0, 1.0f);
    infinitePosition.sourcePositions[4] = INFINITY;
    auto nanDelay = SofaTestFiles::gridSet (48000.0, 1.0f);
    nanDelay.delays = { NAN, 1.0f };
    auto otherConvention = SofaTestFiles::gridSet (48000.0, 1.0f);
    otherConvention.attributes["SOFAConventions"] = "GeneralFIR";

    // Each with the reason its warning gives.
    const std::pair<juce::String, juce::String> bad[] = {
        { files.writeBytes ("empty.sofa", {}), "libmysofa cannot open it: not a SOFA file libmysofa can read (invalid format)" },
        { files.writeBytes ("truncated.sofa", juce::MemoryBlock (validBytes.getData(), validBytes.getSize() / 2)), "libmysofa cannot open it: " },
        { files.writeBytes ("random.sofa", randomBytes), "libmysofa cannot open it: " },
        { files.writeBytes ("text.sofa", juce::MemoryBlock ("hello", 5)), "libmysofa cannot open it: not a SOFA file libmysofa can read (invalid format)" },
        { files.write ("nan rate.sofa", nanRate), "Data.SamplingRate NaN Hz lies outside 8000 to 384000 Hz" },
        { files.write ("infinite position.sofa", infinitePosition), "SourcePosition value infinity at index 4 is not finite" },
        { files.write ("nan delay.sofa", nanDelay), "Data.Delay value NaN at index 0 is not finite" },
        { files.write ("other convention.sofa", otherConvention), "libmysofa" },
    };

    // Each bad file must give length 0 and no data, and the valid file must load cleanly right
    // after it.
    for (const auto& [path, reason] : bad)
    {
        EXPECT_EQ (loadAndWait (path), 0) << path;
        EXPECT_FALSE (handler.hasData()) << path;
        EXPECT_EQ (handler.getFilter (0.0, 0.0, 1.0).filterLength, 0) << path;

        EXPECT_EQ (loadAndWait (valid), 32) << "after " << path;
        EXPECT_EQ (firstSampleAt (0.0), 100.0f) << "after " << path;

        // Leave the valid file so that it loads again after the next bad one.
        EXPECT_EQ (loadAndWait (files.write ("spare.sofa", SofaTestFiles::gridSet (48000.0, 2.0f))), 32);
    }

    const auto seen = warnings.get();
    ASSERT_EQ (seen.size(), std::size (bad));
    for (size_t i = 0; i < seen.size(); ++i)
    {
        EXPECT_TRUE (seen[i].second.startsWith (bad[i].first + "\n" + bad[i].second)) << seen[i].second;
        EXPECT_TRUE (seen[i].first.startsWith ("failed to load file (err ")) << seen[i].first;
        // Each title carries the library's own code, which is neither 0 nor -1.
        EXPECT_NE (seen[i].first, "failed to load file (err 0)");
        EXPECT_NE (seen[i].first, "failed to load file (err -1)");
    }
}

//==============================================================================
TEST_F (SofaHandlerTest, SlowLoadsArePrintedWithTheResamplingTheyDid)
{
    // Written at 44.1 kHz, so only a load at 48 kHz resamples it.
    const auto path = files.write (juce::String::fromUTF8 ("slow ä.sofa"), SofaTestFiles::gridSet (44100.0, 1.0f));

    struct Case { double rate; const char* expected; };
    const Case cases[] = {
        { 48000.0, "WARNING: sofa file slow ä.sofa loading duration (2.50s)\n"
                   "-> Problem likely due to resampling from 44100Hz to 48000Hz.\n" },
        { 44100.0, "WARNING: sofa file slow ä.sofa loading duration (2.50s)\n" },
    };

    for (const auto& c : cases)
    {
        SofaHandler slow;
        slow.loaderThread.sampleRate = c.rate;
        std::atomic<int> reads { 0 };
        // The first clock read gives 1000 ms and every later read 3500, a load of 2.5 s. The
        // report goes to standard error and names only the file. When the owner's rate differs
        // from the file's, a second line names the resampling.
        slow.loaderThread.setClock ([&] { return juce::int64 (reads++ == 0 ? 1000 : 3500); });

        int length = -1;
        // In the log, and nothing on the host's standard output.
        ::testing::internal::CaptureStdout();
        ::testing::internal::CaptureStderr();
        slow.loadSofa (path, [&] (int n) { length = n; });
        pumpMessagesUntil ([&] { return length >= 0; });
        EXPECT_EQ (::testing::internal::GetCapturedStderr(), c.expected);
        EXPECT_EQ (::testing::internal::GetCapturedStdout(), "");
    }
}

TEST (SofaLoaderThread, LoadsUnderTwoSecondsAreNotReported)
{
    SofaLoadResult failed;
    // The threshold is 2000 ms inclusive: 1999 gives an empty string, and 2000 is reported as
    // 2.00s.
    EXPECT_EQ (SofaLoaderThread::describeSlowLoad ("/a/b.sofa", 1999, failed), "");
    EXPECT_EQ (SofaLoaderThread::describeSlowLoad ("/a/b.sofa", 2000, failed), "WARNING: sofa file b.sofa loading duration (2.00s)");
}

//==============================================================================
namespace
{
    // The level in dB of the left response at one frequency, from a direct sum of its samples.
    double magnitudeDbAt (const SofaFilter& filter, double frequency, double sampleRate)
    {
        std::complex<double> sum;
        for (int n = 0; n < filter.filterLength; ++n)
            sum += (double) filter.irLeft[n] * std::polar (1.0, -2.0 * juce::MathConstants<double>::pi * frequency * n / sampleRate);
        return 20.0 * std::log10 (std::abs (sum));
    }
}

TEST_F (SofaHandlerTest, KemarOpensAtEveryRateWithTheSameLevel)
{
    ASSERT_TRUE (juce::File (kemarPath()).existsAsFile()) << "libmysofa's data files are missing";

    std::vector<double> levels;
    for (const auto rate : { 44100.0, 48000.0, 96000.0 })
    {
        SofaHandler kemar;
        kemar.loaderThread.sampleRate = rate;
        int length = -1;
        kemar.loadSofa (kemarPath(), [&] (int n) { length = n; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return length >= 0; }, 240000)) << "instrumented builds open slowly";
        // The length must be at least 512 scaled by the rate ratio and floored: 512 at 44.1 kHz,
        // 557 at 48 kHz and 1114 at 96 kHz.
        EXPECT_GE (length, (int) std::floor (512 * rate / 44100.0)) << rate;

        const auto filter = kemar.getFilter (radians (-40.0), radians (10.0), 1.4);
        EXPECT_EQ (filter.filterLength, length);
        EXPECT_EQ (kemar.getFileSampleRate(), 44100.0);
        levels.push_back (magnitudeDbAt (filter, 1000.0, rate));
    }

    // Levels at 1 kHz within 0.1 dB of the native rate: resampling keeps the gain.
    EXPECT_NEAR (levels[1], levels[0], 0.1);
    EXPECT_NEAR (levels[2], levels[0], 0.1);
    EXPECT_TRUE (warnings.get().empty());
}

TEST (SofaOpen, KemarMeasurementsLieOnASphereOf1Point4Metres)
{
    // The data set is stored at the requested 48 kHz, while fileSampleRate keeps the file's 44100.
    // Every measurement lies at a radius of 1.4.
    const auto result = openSofaFile (kemarPath(), { 48000.0, false, 0.5f, 0.01f });
    ASSERT_NE (result.dataSet, nullptr) << result.errorCode;
    EXPECT_EQ (result.fileSampleRate, 44100.0);
    EXPECT_EQ (result.dataSet->hrtf->DataSamplingRate.values[0], 48000.0f);
    EXPECT_NEAR (result.dataSet->lookup->radius_min, 1.4f, 1.0e-4f);
    EXPECT_NEAR (result.dataSet->lookup->radius_max, 1.4f, 1.0e-4f);
}

TEST (SofaOpen, ResamplingScalesTheStoredDelaysByTheRateRatio)
{
    SofaTestFiles files;
    auto set = SofaTestFiles::gridSet (44100.0, 1.0f);
    for (int m = 0; m < set.numMeasurements; ++m)
        set.delays.insert (set.delays.end(), { 10.0f, 20.0f });
    const auto path = files.write ("delays.sofa", set);

    // The same file opened at its own rate and at 48 kHz.
    const auto native = openSofaFile (path, { 44100.0, false, 0.5f, 0.01f });
    const auto resampled = openSofaFile (path, { 48000.0, false, 0.5f, 0.01f });
    ASSERT_NE (native.dataSet, nullptr);
    ASSERT_NE (resampled.dataSet, nullptr);

    EXPECT_FLOAT_EQ (native.dataSet->hrtf->DataDelay.values[1], 20.0f);
    // Delays are in samples, so 20 at 44.1 kHz becomes about 21.77 at 48 kHz.
    EXPECT_FLOAT_EQ (resampled.dataSet->hrtf->DataDelay.values[1], 20.0f * 48000.0f / 44100.0f);
    EXPECT_EQ (resampled.fileSampleRate, 44100.0);
}

TEST (SofaOpen, NoRateFromTheOwnerKeepsTheFilesRate)
{
    // With no rate given, nothing is resampled: the length stays 512 and the rate 44100.
    const auto result = openSofaFile (kemarPath(), {});
    ASSERT_NE (result.dataSet, nullptr);
    EXPECT_EQ (result.filterLength, 512);
    EXPECT_EQ (result.dataSet->hrtf->DataSamplingRate.values[0], 44100.0f);
}

TEST (SofaOpen, SilentResponsesResampleAsIfTheResamplerHadRunOverThem)
{
    // Rooms leave the right receiver silent; the open skips resampling it. The responses with
    // content, their delays and the length must come out as a full resampling gives them.
    SofaTestFiles files;
    // A set with id 2 and 96-sample responses, so the left values run from 200 upwards.
    auto silentRight = SofaTestFiles::gridSet (44100.0, 2.0f, 96);
    auto quietRight = silentRight;

    for (int m = 0; m < silentRight.numMeasurements; ++m)
    {
        silentRight.delays.insert (silentRight.delays.end(), { 3.0f, 5.0f });

        for (int k = 0; k < 96; ++k)
        {
            // Responses are stored by measurement, then receiver, then sample, so receiver 1 of
            // measurement m starts at (m * 2 + 1) * 96.
            const auto index = (size_t) ((m * 2 + 1) * 96 + k);
            silentRight.impulseResponses[index] = 0.0f;
            quietRight.impulseResponses[index] = k == 0 ? 1.0e-30f : 0.0f;   // content, so resampled as usual
        }
    }

    quietRight.delays = silentRight.delays;

    const auto skipped = openSofaFile (files.write ("silent.sofa", silentRight), { 48000.0, false, 0.5f, 0.01f });
    const auto full = openSofaFile (files.write ("quiet.sofa", quietRight), { 48000.0, false, 0.5f, 0.01f });
    ASSERT_NE (skipped.dataSet, nullptr);
    ASSERT_NE (full.dataSet, nullptr);

    const auto& a = *skipped.dataSet->hrtf;
    const auto& b = *full.dataSet->hrtf;
    ASSERT_EQ (a.N, b.N);
    ASSERT_EQ (a.DataIR.elements, b.DataIR.elements);
    EXPECT_EQ (a.DataSamplingRate.values[0], 48000.0f);

    for (unsigned int m = 0; m < a.M; ++m)
    {
        for (unsigned int i = 0; i < a.N; ++i)
        {
            const auto left = (m * 2) * a.N + i, right = (m * 2 + 1) * a.N + i;
            // The tolerance is 1e-5 relative to left values near 200.
            ASSERT_NEAR (a.DataIR.values[left], b.DataIR.values[left], 1.0e-5f * 200.0f) << "measurement " << m;
            // The skipped right receiver stays exactly zero at the new length.
            ASSERT_EQ (a.DataIR.values[right], 0.0f);
        }
    }

    for (unsigned int i = 0; i < a.DataDelay.elements; ++i)
        EXPECT_FLOAT_EQ (a.DataDelay.values[i], b.DataDelay.values[i]);
}
