#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/HandlerDeferral.h"

TEST (HandlerDeferral, RunsPostedIndicesInOrder)
{
    std::vector<int> handled;
    int resyncs = 0;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [&] { ++resyncs; });

    for (int i : { 13, 27, 13, 5 })
        deferral.post (i);

    deferral.runPending();
    EXPECT_EQ (handled, (std::vector<int> { 13, 27, 13, 5 }));
    EXPECT_EQ (resyncs, 0);

    deferral.runPending();
    EXPECT_EQ (handled.size(), 4u);
}

TEST (HandlerDeferral, AFullQueueFallsBackToOneResync)
{
    std::vector<int> handled;
    int resyncs = 0;
    HandlerDeferral deferral ([&] (int i) { handled.push_back (i); }, [&] { ++resyncs; });

    for (int i = 0; i < 5000; ++i)
        deferral.post (i % 33);

    deferral.runPending();
    EXPECT_EQ (handled.size(), 1024u);
    EXPECT_EQ (resyncs, 1);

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
