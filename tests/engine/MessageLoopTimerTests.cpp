// The message-thread timer that the handlers, the deferral and the micro-oscillations use.

#include "engine/MessageLoopTimer.h"
#include "engine/MessagePump.h"

#include <atomic>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

namespace
{
    struct CountingTimer : MessageLoopTimer
    {
        std::function<void (CountingTimer&)> onTick;
        std::atomic<int> ticks { 0 };
        std::atomic<int> offMessageThread { 0 };

        ~CountingTimer() override { stopTimer(); }

        void timerCallback() override
        {
            if (! juce::MessageManager::existsAndIsCurrentThread())
                ++offMessageThread;

            ++ticks;

            if (onTick)
                onTick (*this);
        }
    };
}

TEST (MessageLoopTimer, TicksOnTheMessageThreadAtItsPeriodUntilStopped)
{
    CountingTimer timer;
    EXPECT_FALSE (timer.isTimerRunning());

    // Started from another thread, as a SOFA handler's load request may be.
    std::thread ([&] { timer.startTimer (20); }).join();
    EXPECT_EQ (timer.getTimerInterval(), 20);

    // Ticks come, and never more often than the period: a busy machine may only delay them.
    const auto started = juce::Time::getMillisecondCounterHiRes();
    pumpMessagesFor (400);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return timer.ticks.load() >= 4; }, 20000));
    const auto elapsedMs = juce::Time::getMillisecondCounterHiRes() - started;
    EXPECT_LE (timer.ticks.load(), elapsedMs / 20.0 + 1.0);
    EXPECT_EQ (timer.offMessageThread.load(), 0);

    // Stopped from inside its own callback (the SOFA handler does so under its own lock).
    timer.onTick = [] (CountingTimer& t) { t.stopTimer(); };
    ASSERT_TRUE (pumpMessagesUntil ([&] { return ! timer.isTimerRunning(); }, 2000));
    const auto atStop = timer.ticks.load();
    pumpMessagesFor (150);
    EXPECT_EQ (timer.ticks.load(), atStop);
    EXPECT_EQ (timer.getTimerInterval(), 0);

    // Restarted: the countdown begins again.
    timer.onTick = nullptr;
    timer.startTimer (5);
    ASSERT_TRUE (pumpMessagesUntil ([&] { return timer.ticks.load() > atStop; }, 2000));
}

TEST (MessageLoopTimer, TicksMissedWhileTheMessageThreadWasBusyArriveAsOne)
{
    CountingTimer timer;
    timer.startTimer (2);
    juce::Thread::sleep (100);

    // About fifty periods went by; the first pass of the loop runs one callback for them.
    ASSERT_TRUE (juce::dispatchNextMessageOnSystemQueue (true));
    EXPECT_EQ (timer.ticks.load(), 1);
}

TEST (MessageLoopTimer, ADestroyedTimerWithATickDueCallsNothing)
{
    int ticks = 0;

    {
        struct Timer : MessageLoopTimer
        {
            explicit Timer (int& t) : count (t) {}
            void timerCallback() override { ++count; }
            int& count;
        } timer (ticks);

        timer.startTimer (1);
        juce::Thread::sleep (20);
    }

    pumpMessagesFor (50);
    EXPECT_EQ (ticks, 0);
}
