#include "engine/SofaHandler.h"
#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "WarningRecorder.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace
{
    struct SofaHandlerThreads : ::testing::Test
    {
        SofaTestFiles files;
        WarningRecorder warnings;
        std::vector<juce::String> paths;

        void SetUp() override
        {
            for (int id = 1; id <= 3; ++id)
            {
                auto set = SofaTestFiles::gridSet (48000.0, (float) id, 64);
                set.delays = { (float) id, (float) id + 0.5f };
                paths.push_back (files.write ("set " + juce::String (id) + ".sofa", set));
            }
        }
    };
}

TEST_F (SofaHandlerThreads, LookupsOnOneThreadLoadsOnAnotherTakeoversBetween)
{
    SofaHandler handler;
    handler.loaderThread.sampleRate = 48000.0;
    handler.pollIntervalMs = 5;

    std::atomic<bool> stop { false };
    std::atomic<int> lookups { 0 }, inconsistent { 0 };

    // The owner's updating thread: looks up and copies what it gets, as the engine parts do.
    std::thread owner ([&]
    {
        std::vector<float> copy;
        for (int i = 0; ! stop.load(); ++i)
        {
            const auto filter = handler.getFilter (0.001 * (i % 100), 0.0, 1.0);
            copy.assign (filter.irLeft, filter.irLeft + filter.filterLength);
            const auto id = copy.empty() ? 0.0f : std::floor (copy[0] / 100.0f);
            if (! (copy.size() == 1 || (copy.size() == 64 && id >= 1.0f && id <= 3.0f)))
                ++inconsistent;
            ++lookups;
        }
    });

    // A second thread asks for loads and reads the set's state, as a parameter change would.
    std::thread requester ([&]
    {
        for (int i = 0; ! stop.load(); ++i)
        {
            handler.loadSofa (paths[(size_t) (i % 2)], [] (int) {});
            handler.hasData();
            handler.getMaxDelay();
            std::this_thread::yield();
        }
    });

    int lastCalls = 0;
    for (int round = 0; round < 20; ++round)
    {
        handler.loadSofa (paths[(size_t) (round % 3)], [] (int) {});
        pumpMessagesFor (10);
    }

    stop = true;
    owner.join();
    requester.join();

    // Settle on the third set, then check the end state. Its own copy under a name never asked
    // for before: a request for the loaded file is ignored while another one loads, and the
    // race above may end just so.
    const auto settle = files.write ("settle.sofa", [] { auto set = SofaTestFiles::gridSet (48000.0, 3.0f, 64);
                                                          set.delays = { 3.0f, 3.5f };
                                                          return set; }());
    handler.loadSofa (settle, [&] (int) { ++lastCalls; });
    pumpMessagesUntil ([&] { return lastCalls > 0; });
    pumpMessagesFor (50);

    EXPECT_EQ (inconsistent.load(), 0);
    EXPECT_GT (lookups.load(), 0);
    const auto filter = handler.getFilter (0.0, 0.0, 1.0);
    ASSERT_EQ (filter.filterLength, 64);
    EXPECT_EQ (std::floor (filter.irLeft[0] / 100.0f), 3.0f);
    EXPECT_EQ (handler.getMaxDelay(), 3);
    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (SofaHandlerThreads, TwoThreadsLookingUpAtOnceAreSerialised)
{
    SofaHandler handler;
    handler.loaderThread.sampleRate = 48000.0;
    int calls = 0;
    handler.loadSofa (paths[0], [&] (int) { ++calls; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return calls > 0; }));

    std::atomic<int> wrongDelays { 0 };
    auto lookUp = [&] (double offset)
    {
        for (int i = 0; i < 2000; ++i)
        {
            const auto filter = handler.getFilter (offset + 0.01 * (i % 50), 0.1, 1.0);
            if (filter.filterLength != 64 || filter.delayLeft != 1.0f || filter.delayRight != 1.5f)
                ++wrongDelays;
        }
    };

    std::thread a (lookUp, 0.0), b (lookUp, 0.5);
    a.join();
    b.join();

    EXPECT_EQ (wrongDelays.load(), 0);
}

TEST_F (SofaHandlerThreads, HandlerDestroyedDuringALoadLeavesTheLoadToFinishAlone)
{
    for (const auto rate : { 96000.0, 22050.0 })
    {
        auto handler = std::make_unique<SofaHandler>();
        handler->loaderThread.sampleRate = rate;
        int calls = 0;
        handler->loadSofa (kemarPath(), [&] (int) { ++calls; });
        handler.reset();

        pumpMessagesFor (20);
        EXPECT_EQ (calls, 0);
    }

    // The next handler loads normally while the abandoned loads may still be running.
    SofaHandler handler;
    handler.loaderThread.sampleRate = 48000.0;
    int calls = 0;
    handler.loadSofa (paths[1], [&] (int) { ++calls; });
    ASSERT_TRUE (pumpMessagesUntil ([&] { return calls > 0; }));
    EXPECT_EQ (std::floor (handler.getFilter (0.0, 0.0, 1.0).irLeft[0] / 100.0f), 2.0f);
}

TEST_F (SofaHandlerThreads, LoadsOfHandlersThatComeAndGoShareAFewLongLivedWorkers)
{
    // The workers by thread id, as the system lists this process's threads.
    const auto workers = []
    {
        std::set<juce::String> ids;
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
            if (task.getChildFile ("comm").loadFileAsString().trim() == "Sofa loader thr")
                ids.insert (task.getFileName());
        return ids;
    };

    std::set<juce::String> seen;

    for (int round = 0; round < 3; ++round)
    {
        std::vector<std::unique_ptr<SofaHandler>> handlers;
        int calls = 0;

        for (int i = 0; i < 12; ++i)
        {
            handlers.push_back (std::make_unique<SofaHandler>());
            handlers.back()->loaderThread.sampleRate = 48000.0;
            handlers.back()->loadSofa (paths[(size_t) i % paths.size()], [&] (int) { ++calls; });
        }

        // Once the loads have ended, every worker that ran one has named itself.
        ASSERT_TRUE (pumpMessagesUntil ([&] { return calls == 12; }));
        const auto running = workers();

        EXPECT_GE (running.size(), 1u);
        EXPECT_LE (running.size(), 4u);
        seen.insert (running.begin(), running.end());

        // Half of them go with a load under way, which its worker finishes alone.
        for (size_t i = 0; i < handlers.size(); i += 2)
            handlers[i]->loadSofa (kemarPath(), [] (int) {});
    }

    EXPECT_LE (seen.size(), 4u) << "the loads of later handlers ran on new threads";
}
