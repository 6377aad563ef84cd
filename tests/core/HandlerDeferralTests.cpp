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

/** Runs a deferral's tick as the message loop would when it falls due, and reads the interval
    that tick set: the schedule without the wall clock. */
struct HandlerDeferralTestAccess
{
    static void tick (HandlerDeferral& deferral) { deferral.timerCallback(); }
    static int interval (const HandlerDeferral& deferral) { return deferral.getTimerInterval(); }
};

// While the owner's engines would hold back what a handler hands over (a moving source's
// responses wait for the running cross-fade), polling sooner gains nothing: the ticks follow
// the owner's pace, but never leave the other parameters waiting long. The test drives the
// ticks (the message loop never runs here), so a machine that runs them late changes nothing.
TEST (HandlerDeferral, TicksFollowTheOwnersPaceWithinItsLimit)
{
    juce::ScopedJuceInitialiser_GUI juce;
    int runs = 0;
    int paceMs = 0;
    HandlerDeferral deferral ([&] (int) { ++runs; }, [] {}, [&] { return paceMs; });
    ASSERT_EQ (HandlerDeferralTestAccess::interval (deferral), 20) << "the regular poll";

    // Automation posts with every block; each tick that runs a handler sets the next by the pace.
    const auto intervalAfterAPostedTick = [&]
    {
        deferral.post (1);
        HandlerDeferralTestAccess::tick (deferral);
        return HandlerDeferralTestAccess::interval (deferral);
    };

    paceMs = 40;
    EXPECT_EQ (intervalAfterAPostedTick(), 40);
    EXPECT_EQ (intervalAfterAPostedTick(), 40);

    // A pace below the regular poll keeps the poll; one far beyond the limit is held to it.
    paceMs = 5;
    EXPECT_EQ (intervalAfterAPostedTick(), 20);
    paceMs = 10000;
    EXPECT_EQ (intervalAfterAPostedTick(), HandlerDeferral::maxPacedIntervalMs);
    EXPECT_EQ (runs, 4);

    // A paced tick that finds nothing goes back to the regular poll: changes may come again.
    HandlerDeferralTestAccess::tick (deferral);
    EXPECT_EQ (HandlerDeferralTestAccess::interval (deferral), 20);
    EXPECT_EQ (runs, 4);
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
