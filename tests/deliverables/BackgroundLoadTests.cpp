// zentrova-host renders only once the plug-in says its background work has settled: it keeps
// the host's message loop running until then (the loads' callbacks arrive through it), and a
// plug-in that never settles still gets rendered, with a warning, after the time limit.

#include <atomic>
#include <thread>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

#include "BackgroundLoads.h"
#include "engine/BackgroundWork.h"
#include "engine/CrossfadingConvolution.h"
#include "engine/SofaHandler.h"

TEST (BackgroundWorkWait, IdlesUntilThePluginSettles)
{
    std::atomic<bool> done { false };
    int idleCalls = 0;

    std::thread worker ([&] { juce::Thread::sleep (50); done = true; });

    EXPECT_TRUE (waitForBackgroundWork ([&] { return done.load(); }, [&] (int ms) { ++idleCalls; juce::Thread::sleep (ms); }));
    EXPECT_TRUE (done.load());
    EXPECT_GT (idleCalls, 0);
    worker.join();
}

TEST (BackgroundWorkWait, GivesUpAfterTheTimeLimit)
{
    EXPECT_FALSE (waitForBackgroundWork ([] { return false; }, [] (int ms) { juce::Thread::sleep (ms); }, 30));
}

TEST (BackgroundWorkWait, SeesAConvolutionBuildUntilItIsDone)
{
    CrossfadingConvolution convolution;
    convolution.prepare ({ 48000.0, 64, 1 });
    ASSERT_TRUE (isBackgroundWorkSettled());

    // A long response keeps the loader busy for a while after it was queued.
    juce::AudioBuffer<float> ir (1, 1 << 18);
    ir.clear();
    ir.setSample (0, 100, 1.0f);
    ASSERT_TRUE (convolution.loadImpulseResponse (std::move (ir), 48000.0, convolution.announceImpulseResponse()));
    EXPECT_FALSE (isBackgroundWorkSettled());

    EXPECT_TRUE (waitForBackgroundWork (isBackgroundWorkSettled, [] (int ms) { juce::Thread::sleep (ms); }));
    EXPECT_FALSE (convolution.isLoadPending());
}
