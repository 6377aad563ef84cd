/*
 * Checks HostPace, which tells from arrival times whether a host hands over blocks faster than
 * real time. Each case builds a timeline of block arrivals that mimics a host. It then states
 * which block indexes must be reported ahead, with an optional grace window in which either answer
 * passes. When the module waits on an ahead block, the wait is reported through blockWaited and
 * delays every later arrival. A final test checks that preparing again forgets what was decided.
 */
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "core/HostPace.h"

namespace
{
    constexpr double rate = 48000.0;

    // One block's length, its arrival time in seconds, and how long the module waits on it if it
    // is found ahead.
    struct Arrival
    {
        int numSamples;
        double seconds;
        double waitedSeconds = 0.0;
    };

    struct PaceCase
    {
        const char* host;
        int preparedBlock;
        std::function<std::vector<Arrival>()> arrivals;
        int firstAhead;     // -1: never
        int lastAhead;      // every block from firstAhead to lastAhead is ahead
        int grace = 0;      // the next blocks may be either; all others are not ahead
    };

    // The lateness cycles through (k * 7) % 5 = 0, 2, 4, 1, 3 quarters of the jitter, so for k = 2
    // a callback comes 0.002 s late, never more than the jitter.
    std::vector<Arrival> soundCard (int period, int periods, double startSeconds = 0.0, double jitter = 0.002)
    {
        std::vector<Arrival> a;

        // Each callback comes when its period is due, up to a few milliseconds late.
        for (int k = 0; k < periods; ++k)
            a.push_back ({ period, startSeconds + k * period / rate + jitter * ((k * 7) % 5) / 4.0 });

        return a;
    }

    // Blocks 0.2 ms apart: for 512 samples at 48 kHz, which last about 10.7 ms, that is about 53
    // times real time.
    std::vector<Arrival> asFastAsItCan (int block, int blocks, double startSeconds = 0.0, double waited = 0.0)
    {
        std::vector<Arrival> a;

        for (int k = 0; k < blocks; ++k)
            a.push_back ({ block, startSeconds + k * 0.0002, waited });

        return a;
    }

    // An export that runs only a little faster than real time, and now and then stops for a
    // while (its disk, another thread), as Ardour's did in blocks of 64 samples.
    std::vector<Arrival> exportAtPace (int block, int blocks, double pace, int stallEvery, double stallSeconds)
    {
        std::vector<Arrival> a;
        double t = 0.0;

        for (int k = 0; k < blocks; ++k)
        {
            a.push_back ({ block, t });
            // Blocks of 64 at a pace of 1.5 come every 0.89 ms, and after each stallEvery-th block
            // (k = 499, 999, … for 500) the stall is added.
            t += block / rate / pace + (k % stallEvery == stallEvery - 1 ? stallSeconds : 0.0);
        }

        return a;
    }

    std::ostream& operator<< (std::ostream& os, const PaceCase& c) { return os << c.host; }
}

class HostPaceCases : public ::testing::TestWithParam<PaceCase> {};

TEST_P (HostPaceCases, BlocksAheadOfTheClockAreToldFromRealTime)
{
    const auto& c = GetParam();
    HostPace pace;
    pace.prepare (rate, c.preparedBlock);

    const auto arrivals = c.arrivals();
    double shift = 0.0;  // the time the module waited moves every later arrival

    for (int k = 0; k < (int) arrivals.size(); ++k)
    {
        // Arrivals after a wait come later by every wait so far.
        const auto ahead = pace.blockArrives (arrivals[(size_t) k].numSamples, arrivals[(size_t) k].seconds + shift);
        const auto expected = c.firstAhead >= 0 && k >= c.firstAhead && k <= c.lastAhead;

        // Blocks inside the grace window just after lastAhead are not checked.
        if (! (c.firstAhead >= 0 && k > c.lastAhead && k <= c.lastAhead + c.grace))
            ASSERT_EQ (ahead, expected) << "block " << k;

        // Only a block reported ahead is waited on, as the module would.
        if (ahead && arrivals[(size_t) k].waitedSeconds > 0.0)
        {
            pace.blockWaited (arrivals[(size_t) k].waitedSeconds);
            shift += arrivals[(size_t) k].waitedSeconds;
        }
    }
}

INSTANTIATE_TEST_SUITE_P (Hosts, HostPaceCases, ::testing::Values (
    PaceCase { "a sound card's host, one block per period", 512, [] { return soundCard (512, 3000); }, -1, -1 },
    PaceCase { "a sound card's host that splits each period as 3 + 61", 64, []
    {
        std::vector<Arrival> a;
        for (int k = 0; k < 3000; ++k)
        {
            const auto due = k * 64 / rate + 0.0015 * (k % 3);
            a.push_back ({ 3, due });
            a.push_back ({ 61, due + 0.00001 });
        }
        return a;
    }, -1, -1 },
    PaceCase { "a sound card's host that catches up on three late periods", 256, []
    {
        auto a = soundCard (256, 400);
        for (int k = 200; k < 203; ++k)
            a[(size_t) k].seconds = 202 * 256 / rate + (k - 200) * 0.00001;  // one stall, then back to back
        return a;
    }, -1, -1 },
    PaceCase { "an export as fast as it can right after preparing", 512, [] { return asFastAsItCan (512, 1000); }, 2, 999 },
    PaceCase { "an export whose blocks wait for the module's work", 512, [] { return asFastAsItCan (512, 300, 0.0, 0.05); }, 2, 299 },
    PaceCase { "an export of short blocks", 512, [] { return asFastAsItCan (100, 1000); }, 10, 999 },
    PaceCase { "an export in blocks of 64 at 1.5 times real time that stops for 30 ms every 500 blocks", 64,
               [] { return exportAtPace (64, 5000, 1.5, 500, 0.030); }, 12, 4999 },
    PaceCase { "an export in blocks of 1024 at twice real time that stops for 150 ms every 40 blocks", 1024,
               [] { return exportAtPace (1024, 500, 2.0, 40, 0.150); }, 4, 499 },
    PaceCase { "real time again after an export", 512, []
    {
        auto a = asFastAsItCan (512, 200);
        const auto after = soundCard (512, 1000, 0.05);
        a.insert (a.end(), after.begin(), after.end());
        // 200 fast blocks, then real-time periods from 0.05 s; up to 120 blocks after the last
        // fast one may still be ahead.
        return a;
    }, 2, 199, 120 }));

TEST (HostPace, PreparingStartsOver)
{
    HostPace pace;
    pace.prepare (rate, 512);

    for (int k = 0; k < 10; ++k)
        pace.blockArrives (512, k * 0.0002);

    ASSERT_FALSE (pace.isUndecided());
    pace.prepare (rate, 512);
    EXPECT_TRUE (pace.isUndecided());
    // As in the export cases for blocks of 512, the first two blocks after preparing are never
    // reported ahead, and the third, 0.4 ms after the first, is.
    EXPECT_FALSE (pace.blockArrives (512, 1.0));
    EXPECT_FALSE (pace.blockArrives (512, 1.0002));
    EXPECT_TRUE (pace.blockArrives (512, 1.0004));
}
