// A message thread built on dispatchNextEventOrSleep, as the plug-in modules run one when no
// host drives their event loop: it runs what is posted to it and what its descriptors bring,
// sleeps in between, and stops when asked.

#include <atomic>
#include <string>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "core/MessageLoopWait.h"
#include "ThreadStatus.h"

namespace
{
    class SleepingMessageThread : public juce::Thread
    {
    public:
        SleepingMessageThread() : juce::Thread ("sleeping messages") {}

        void run() override
        {
            juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
            tid = (int) gettid();
            started = true;

            while (dispatchNextEventOrSleep (*this))
            {
            }
        }

        std::atomic<bool> started { false };
        std::atomic<int> tid { 0 };
    };

    long long voluntarySwitches (int tid)
    {
        return voluntaryContextSwitches ("/proc/self/task/" + std::to_string (tid));
    }

    template <typename Condition>
    bool waitFor (Condition condition)
    {
        // Generous: this checks that things happen, not how fast.
        for (int i = 0; i < 500 && ! condition(); ++i)
            juce::Thread::sleep (10);

        return condition();
    }
}

TEST (MessageLoopWait, RunsPostsAndDescriptorsSleepsBetweenAndStopsWhenAsked)
{
    SleepingMessageThread thread;
    thread.startThread();
    ASSERT_TRUE (waitFor ([&] { return thread.started.load(); }));

    std::atomic<bool> posted { false };
    juce::MessageManager::callAsync ([&] { posted = juce::MessageManager::existsAndIsCurrentThread(); });
    EXPECT_TRUE (waitFor ([&] { return posted.load(); })) << "a posted message did not run on the sleeping thread";

    // A descriptor registered from another thread while it sleeps is watched from then on.
    int pipeEnds[2] = {};
    ASSERT_EQ (pipe (pipeEnds), 0);
    std::atomic<bool> readable { false };
    juce::LinuxEventLoop::registerFdCallback (pipeEnds[0], [&] (int fd)
    {
        char byte = 0;
        [[maybe_unused]] const auto got = read (fd, &byte, 1);
        readable = true;
    });
    ASSERT_EQ (write (pipeEnds[1], "x", 1), 1);
    EXPECT_TRUE (waitFor ([&] { return readable.load(); })) << "the new descriptor's callback never ran";
    juce::LinuxEventLoop::unregisterFdCallback (pipeEnds[0]);
    close (pipeEnds[0]);
    close (pipeEnds[1]);

    // Idle, it wakes for nothing; polling every millisecond, it woke a thousand times a second.
    const auto before = voluntarySwitches (thread.tid);
    juce::Thread::sleep (1000);
    EXPECT_LT (voluntarySwitches (thread.tid) - before, 20);

    // Asked to stop while it sleeps, it ends; a step that slept through it would hang here.
    thread.signalThreadShouldExit();
    EXPECT_TRUE (thread.stopThread (-1));

    juce::MessageManager::getInstance()->setCurrentThreadAsMessageThread();
}
