#include <algorithm>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/HandlerDeferral.h"
#include "engine/MessagePump.h"

// Automation posts one parameter with every block: a handler reads the current value, so one
// run per index and poll does, and the last change still runs last.
TEST (HandlerDeferral, RunsEachPostedIndexOnceInTheOrderOfItsLastPost)
{
    std::vector<int> handled;
    int resyncs = 0;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [&] { ++resyncs; });

    for (int i : { 13, 27, 13, 5, 27, 27, 8 })
        deferral.post (i);

    EXPECT_TRUE (HandlerDeferral::isAnyPostWaiting());
    deferral.runPending();
    EXPECT_EQ (handled, (std::vector<int> { 13, 5, 27, 8 }));
    EXPECT_EQ (resyncs, 0);
    EXPECT_FALSE (HandlerDeferral::isAnyPostWaiting());

    deferral.runPending();
    EXPECT_EQ (handled.size(), 4u);

    deferral.post (5);
    deferral.runPending();
    EXPECT_EQ (handled.back(), 5);
}

// An offline host that waits for the posts has them run at the message loop's next step
// instead of the next regular poll; the regular polls go on afterwards.
TEST (HandlerDeferral, ExpeditedPostsRunAndPollingGoesOn)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<int> handled;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [] {});

    HandlerDeferral::expediteWaitingPosts();  // nothing waits: nothing changes
    deferral.post (4);

    // A host that asks far more often than every millisecond must not put the tick off.
    ASSERT_TRUE (pumpMessagesUntil ([&]
    {
        HandlerDeferral::expediteWaitingPosts();
        return ! handled.empty();
    }, 10000));
    EXPECT_FALSE (HandlerDeferral::isAnyPostWaiting());

    deferral.post (6);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return handled.size() == 2; }, 10000));
    EXPECT_EQ (handled, (std::vector<int> { 4, 6 }));
}

// While the owner's engines would hold back what a handler hands over (a moving source's
// responses wait for the running cross-fade), polling sooner gains nothing: the ticks follow
// the owner's pace, but never leave the other parameters waiting long.
TEST (HandlerDeferral, TicksFollowTheOwnersPaceWithinItsLimit)
{
    juce::ScopedJuceInitialiser_GUI juce;
    std::vector<double> runs;
    int paceMs = 0;
    HandlerDeferral deferral ([&] (int) { runs.push_back (juce::Time::getMillisecondCounterHiRes()); },
                              [] {}, [&] { return paceMs; });

    // Automation posts with every block; returns the gaps between the runs it caused.
    const auto gapsWhilePosting = [&] (int numRuns)
    {
        runs.clear();
        pumpMessagesUntil ([&]
        {
            deferral.post (1);
            return runs.size() == (size_t) numRuns;
        }, 20000);

        std::vector<double> gaps;
        for (size_t i = 1; i < runs.size(); ++i)
            gaps.push_back (runs[i] - runs[i - 1]);

        return gaps;
    };

    // A late tick shortens the gap to the next by its lateness: the regular poll is 20 ms.
    paceMs = 40;
    const auto paced = gapsWhilePosting (6);
    ASSERT_EQ (paced.size(), 5u);
    for (auto gap : paced)
        EXPECT_GT (gap, 30.0);

    // A pace far beyond the limit is held to it: the median gap stays near 50 ms, not seconds.
    paceMs = 10000;
    auto limited = gapsWhilePosting (8);
    ASSERT_EQ (limited.size(), 7u);
    std::nth_element (limited.begin(), limited.begin() + 3, limited.end());
    EXPECT_GT (limited[3], HandlerDeferral::maxPacedIntervalMs - 5.0);
    EXPECT_LT (limited[3], 4.0 * HandlerDeferral::maxPacedIntervalMs);
}

TEST (HandlerDeferral, AFullQueueFallsBackToOneResync)
{
    std::vector<int> handled;
    int resyncs = 0;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [&] { ++resyncs; });

    for (int i = 0; i < 5000; ++i)
        deferral.post (i % 33);

    // What the queue held runs (each index once), then everything is brought up to date.
    deferral.runPending();
    EXPECT_EQ (handled.size(), 33u);
    EXPECT_EQ (resyncs, 1);
    EXPECT_FALSE (HandlerDeferral::isAnyPostWaiting());

    // The queue works normally afterwards.
    handled.clear();
    deferral.post (7);
    deferral.runPending();
    EXPECT_EQ (handled, std::vector<int> { 7 });
    EXPECT_EQ (resyncs, 1);
}

TEST (HandlerDeferral, OnlyMarkedThreadsOtherThanTheMessageThreadDefer)
{
    bool unmarked = true, marked = false;

    std::thread worker ([&]
    {
        unmarked = HandlerDeferral::mustDefer();
        HandlerDeferral::markCurrentThreadAsAudioThread();
        marked = HandlerDeferral::mustDefer();
    });
    worker.join();

    EXPECT_FALSE (unmarked);
    EXPECT_TRUE (marked);

    // An offline host that renders on its message thread handles changes where they arrive.
    HandlerDeferral::markCurrentThreadAsAudioThread();
    EXPECT_FALSE (HandlerDeferral::mustDefer());
}

// Offline hosts wait while any deferral of the module holds posts. One destroyed with posts
// waiting, or one whose queue overflowed, must stop counting its own, and only its own.
TEST (HandlerDeferral, WaitingPostsAreCountedPerInstance)
{
    const auto noHandler = [] (int) {};
    HandlerDeferral kept (noHandler, [] {});

    {
        HandlerDeferral destroyed (noHandler, [] {});
        for (int i = 0; i < 2000; ++i)
            destroyed.post (i % 5);  // more than the queue holds
    }

    EXPECT_FALSE (HandlerDeferral::isAnyPostWaiting());

    kept.post (3);
    HandlerDeferral overflowing (noHandler, [] {});
    for (int i = 0; i < 2000; ++i)
        overflowing.post (i % 5);

    overflowing.runPending();
    EXPECT_TRUE (HandlerDeferral::isAnyPostWaiting()) << "the other instance's post still waits";
    kept.runPending();
    EXPECT_FALSE (HandlerDeferral::isAnyPostWaiting());
}

TEST (HandlerDeferralThreads, TwoAudioThreadsPostWhileTheMessageThreadDrains)
{
    std::vector<int> handled;
    int resyncs = 0;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [&] { ++resyncs; });

    constexpr int perThread = 20000;
    std::atomic<int> running { 2 };

    auto producer = [&] (int base)
    {
        for (int i = 0; i < perThread; ++i)
        {
            deferral.post (base + i);

            if (i % 512 == 0)
                std::this_thread::yield();
        }

        --running;
    };

    std::thread a (producer, 0), b (producer, 1000000);

    while (running.load() > 0)
        deferral.runPending();

    a.join();
    b.join();
    deferral.runPending();

    // Each thread's indices arrive in the order it posted them; nothing is handled twice.
    int lastA = -1, lastB = -1;

    for (int v : handled)
    {
        int& last = v >= 1000000 ? lastB : lastA;
        EXPECT_GT (v, last);
        last = v;
    }

    if (resyncs == 0)
    {
        EXPECT_EQ (handled.size(), (size_t) (2 * perThread));
    }
}
