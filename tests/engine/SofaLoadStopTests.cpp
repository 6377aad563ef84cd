// Loads that nobody waits for any more stop their work, and rates no host runs at load nothing:
// a host that closes an instance, or unloads the module, is never held by a resampling.

#include "engine/SofaHandler.h"
#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "ThreadStatus.h"
#include "WarningRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <future>
#include <thread>

namespace
{
    // KEMAR at this rate takes a minute or more to resample: no kernel table fits the ratio, so
    // every tap evaluates the kernel.
    constexpr double slowRate = 767999.0;

    // Far more than a stopped load needs, far less than the resampling left to run.
    constexpr int boundMs = 20000;

    bool anyLoaderWorking() { return anyThreadNamedWorking ("Sofa loader thr"); }

    template <typename Condition>
    bool waitUntil (Condition condition, int timeoutMs)
    {
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);
        while (! condition())
        {
            if (std::chrono::steady_clock::now() > end)
                return false;
            std::this_thread::sleep_for (std::chrono::milliseconds (20));
        }
        return true;
    }
}

TEST (SofaLoadStop, AStoppedOpenEndsWithoutDataWhileItResamples)
{
    std::atomic<bool> stop { false };
    auto open = std::async (std::launch::async, [&] { return openSofaFile (kemarPath(), { slowRate, false, 0.5f, 0.01f }, &stop); });

    // Well into the resampling, which alone runs for a minute or more.
    ASSERT_EQ (open.wait_for (std::chrono::milliseconds (500)), std::future_status::timeout) << "the open did not take long";
    stop = true;

    ASSERT_EQ (open.wait_for (std::chrono::milliseconds (boundMs)), std::future_status::ready) << "the open ran on after its stop";
    const auto result = open.get();
    EXPECT_EQ (result.dataSet, nullptr);
    EXPECT_EQ (result.errorCode, stoppedError);
}

TEST (SofaLoadStop, AHandlerGoneLeavesNoWorkerBusy)
{
    WarningRecorder warnings;
    bool calledBack = false;

    {
        SofaHandler handler;
        handler.loaderThread.sampleRate = slowRate;
        handler.loadSofa (kemarPath(), [&] (int) { calledBack = true; });

        ASSERT_TRUE (waitUntil (anyLoaderWorking, boundMs)) << "no worker took the load";
        pumpMessagesFor (300);
        ASSERT_TRUE (handler.loaderThread.isLoading());
    }

    EXPECT_TRUE (waitUntil ([] { return ! anyLoaderWorking(); }, boundMs)) << "a worker goes on with a load nobody waits for";
    pumpMessagesFor (50);
    EXPECT_FALSE (calledBack);
    EXPECT_TRUE (warnings.get().empty()) << "a load let go of is no failure to show";
}

TEST (SofaLoadStop, RatesNoHostRunsAtLoadNothingAndAreLoggedOnceInARow)
{
    SofaTestFiles files;
    WarningRecorder warnings;
    const auto path = files.write ("a.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));

    // Six data sets of an instance, as a host prepares it at one rate, then another, then the first.
    const double rates[] = { 1234567.8, 7999.5, 1234567.8 };
    ::testing::internal::CaptureStderr();

    for (const auto rate : rates)
    {
        for (int set = 0; set < 6; ++set)
        {
            SofaHandler handler;
            handler.loaderThread.sampleRate = rate;
            bool calledBack = false;
            handler.loadSofa (path, [&] (int) { calledBack = true; });
            EXPECT_FALSE (handler.loaderThread.isLoading()) << rate;
            pumpMessagesFor (20);
            EXPECT_FALSE (calledBack) << rate;
            EXPECT_EQ (handler.getFilter (0.0, 0.0, 1.0).filterLength, 1) << "the unit impulse of a set that never loaded";
        }
    }

    const auto log = juce::String (::testing::internal::GetCapturedStderr());
    EXPECT_EQ (log, "Zentrova: the host's sample rate 1234567.8 Hz lies outside 8000 to 768000 Hz; no HRTF, room or model file is loaded at it\n"
                    "Zentrova: the host's sample rate 7999.5 Hz lies outside 8000 to 768000 Hz; no HRTF, room or model file is loaded at it\n"
                    "Zentrova: the host's sample rate 1234567.8 Hz lies outside 8000 to 768000 Hz; no HRTF, room or model file is loaded at it\n");
    EXPECT_TRUE (warnings.get().empty());

    // The limits themselves are rates a host can run at.
    for (const auto rate : { 8000.0, 768000.0 })
    {
        SofaHandler handler;
        handler.loaderThread.sampleRate = rate;
        int length = -1;
        handler.loadSofa (path, [&] (int n) { length = n; });
        ASSERT_TRUE (pumpMessagesUntil ([&] { return length >= 0; })) << rate;
        EXPECT_EQ (length, (int) std::ceil (32 * rate / 48000.0)) << rate;
    }
}

TEST (SofaLoadStop, ASupersededLoadStopsAndTheNewestLoadsAtOnce)
{
    SofaTestFiles files;
    WarningRecorder warnings;
    const auto small = files.write ("small.sofa", SofaTestFiles::gridSet (48000.0, 1.0f));

    SofaHandler handler;
    handler.loaderThread.sampleRate = slowRate;
    int kemarCalls = 0, smallLength = -1;
    handler.loadSofa (kemarPath(), [&] (int) { ++kemarCalls; });
    ASSERT_TRUE (waitUntil (anyLoaderWorking, boundMs)) << "no worker took the load";

    handler.loadSofa (small, [&] (int n) { smallLength = n; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return smallLength >= 0; }, boundMs));
    EXPECT_EQ (smallLength, (int) std::ceil (32 * slowRate / 48000.0));
    EXPECT_TRUE (waitUntil ([] { return ! anyLoaderWorking(); }, boundMs)) << "the superseded load goes on";
    EXPECT_EQ (kemarCalls, 0);
    EXPECT_EQ (handler.getFilter (0.0, 0.0, 1.0).filterLength, smallLength);
    EXPECT_TRUE (warnings.get().empty());
}
