// zentrova-host waits for the plug-in's SOFA loader threads before it renders, so that every
// format renders from the same loaded data. The wait must see threads by the name Linux keeps
// and must outlast a loader that the plug-in starts again right after the previous one.

#include <atomic>
#include <thread>

#include <pthread.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "BackgroundLoads.h"

namespace
{
    /** Stands in for the plug-in's loader. The system refuses thread names of 16 bytes or more
        (the framework's own naming of "Sofa loader thread" fails), so the loader names itself
        with the first 15 characters, which is what the host looks for.
    */
    class FakeLoader : public juce::Thread
    {
    public:
        explicit FakeLoader (int durationMs) : juce::Thread ("Sofa loader thread"), duration (durationMs) {}
        ~FakeLoader() override { stopThread (5000); }

        void run() override
        {
            pthread_setname_np (pthread_self(), "Sofa loader thr");
            juce::Thread::sleep (duration);
        }

    private:
        const int duration;
    };

    void sleepFor (int milliseconds) { juce::Thread::sleep (milliseconds); }
}

TEST (BackgroundLoadWait, OutlastsLoadsThatFollowEachOther)
{
    std::atomic<bool> lastLoadEnded { false };

    FakeLoader first (250);
    first.startThread();

    // A thread names itself once it runs.
    for (int i = 0; i < 500 && ! anyThreadNamed ("Sofa loader thr"); ++i)
        juce::Thread::sleep (1);

    ASSERT_TRUE (anyThreadNamed ("Sofa loader thr"));

    // A newer request: the second load starts 100 ms after the first ended, inside the quiet
    // period the wait insists on.
    std::thread plugin ([&]
    {
        while (first.isThreadRunning())
            juce::Thread::sleep (1);

        juce::Thread::sleep (100);
        FakeLoader second (250);
        second.startThread();
        second.waitForThreadToExit (5000);
        lastLoadEnded = true;
    });

    waitForBackgroundLoads (sleepFor);
    EXPECT_TRUE (lastLoadEnded.load());
    EXPECT_FALSE (anyThreadNamed ("Sofa loader thr"));

    plugin.join();
}
