// The processor with the shipped HRTF, room and model files beside it: what a change of file
// does on a real-time host's audio thread, and how an offline host's blocks wait for the files
// and responses they need.

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "AllocationCounter.h"
#include "ProcessorFixture.h"
#include "SettledRender.h"

using Realtime = ProcessorFixture;

TEST_F (Realtime, ProcessBlockDoesNotAllocateWhileTheHrtfAndRoomChange)
{
    prepare();
    int allocations = -1;
    bool changeArrived = false;
    std::atomic<bool> finished { false };

    // The host's audio thread switches both files, as automation does, and runs on while the
    // message thread (this one) loads them and the loader builds the new responses. Its blocks
    // come when a sound card would ask for them: a host that runs ahead of the clock is taken
    // for an exporting one, whose blocks wait for the loads.
    std::thread audio ([&]
    {
        auto block = constantBlock (0.3f, -0.2f);
        juce::MidiBuffer midi;
        const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (blockSize / rate));
        auto due = std::chrono::steady_clock::now();
        processor->processBlock (block, midi);

        auto& hrtf = param ("I2");
        auto& room = param ("I3");
        CountAllocations counter;
        hrtf.setValue (1.0f);
        room.setValue (0.0f);

        // Until the change has reached the output and nothing is left on its way to the
        // audio thread for a good while, or a generous bound.
        const auto before = block.getSample (0, blockSize - 1);
        int quietBlocks = 0;

        for (int i = 0; i < 20000 && quietBlocks < 200; ++i)
        {
            juce::FloatVectorOperations::fill (block.getWritePointer (0), 0.3f, blockSize);
            juce::FloatVectorOperations::fill (block.getWritePointer (1), -0.2f, blockSize);
            processor->processBlock (block, midi);
            changeArrived = changeArrived || block.getSample (0, blockSize - 1) != before;
            quietBlocks = changeArrived && ! processor->isBackgroundWorkPending() ? quietBlocks + 1 : 0;
            // A period missed by more than two is dropped, as after an overrun.
            due += period;
            if (std::chrono::steady_clock::now() > due + 2 * period)
                due = std::chrono::steady_clock::now();
            std::this_thread::sleep_until (due);
        }

        allocations = counter.count();
        finished = true;
    });

    while (! finished)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    audio.join();

    EXPECT_TRUE (changeArrived);
    EXPECT_EQ (allocations, 0);
}

//==============================================================================
namespace
{
    constexpr double offlineRate = 48000.0;
    constexpr int offlineBlock = 64;

    // A file switch while the first files still load, then one of each kind during the run.
    const std::vector<TimedChange> switches { { 0.0, "HRTF ID", "2" },
                                              { 0.25, "Room ID", "1" },
                                              { 0.5, "HRTF ID", "1" },
                                              { 0.75, "Azimuth", "90" } };

    /** Collects what the plug-in writes to the framework's log. */
    struct LogCapture : public juce::Logger
    {
        LogCapture() { juce::Logger::setCurrentLogger (this); }
        ~LogCapture() override { juce::Logger::setCurrentLogger (nullptr); }
        void logMessage (const juce::String& message) override
        {
            const std::lock_guard<std::mutex> lock (mutex);
            lines.add (message);
        }
        std::mutex mutex;
        juce::StringArray lines;
    };
}

TEST (Offline, BlocksOnTheMessageThreadWaitForTheirFilesAndGiveTheSettledRender)
{
    const auto input = testTone (offlineRate, 1.0);
    const auto settled = renderThroughProcessor (input, offlineRate, offlineBlock, switches, true);

    // Offline on the message thread: the loads' callbacks and the deferred handlers can run
    // nowhere else, so the waiting block runs them; it must finish, and with the same samples.
    const auto offline = renderThroughProcessor (input, offlineRate, offlineBlock, switches, false);

    // Two instances of one process stagger their convolutions' large partitions differently,
    // which rounds differently (about 5e-5 here, settled or not); a block rendered before its
    // response arrived differs by far more. The exact comparison, one instance per process,
    // is the deliverables' (OfflineRenderTests).
    EXPECT_LE (largestDifference (offline, settled), 2.0e-4f);

    // And the render is not the unloaded one: the first block already has its HRTF.
    const auto unloadedStart = input.getSample (0, 10);
    EXPECT_NE (offline.getSample (0, 10), unloadedStart);
    EXPECT_GT (offline.getMagnitude (0, 0, offline.getNumSamples()), 0.01f);
}

TEST_F (Realtime, OfflineBlockWhoseMessageThreadDoesNotRunGivesUpOnceAndSaysSo)
{
    prepare();
    processor->setNonRealtime (true);
    processor->offlineWaitLimitMs = 300;

    // Loads whose callbacks need the message thread, which is held in join() below: a host
    // that blocks its message thread while it renders must not hang the render.
    LogCapture log;
    int finishedBlocks = 0;
    const auto starvedBefore = PluginProcessor::getBlocksRenderedWithoutTheirData();

    std::thread host ([&]
    {
        juce::MidiBuffer midi;
        param ("I2").setValue (1.0f);

        for (int i = 0; i < 20; ++i)
        {
            auto block = constantBlock (0.3f, -0.2f);
            processor->processBlock (block, midi);
            ++finishedBlocks;
        }
    });
    host.join();

    EXPECT_EQ (finishedBlocks, 20);

    // Each block that rendered without the data counts, for hosts that must not call such a
    // render a success: the one that gave up and those after it while the work went on.
    const auto starved = PluginProcessor::getBlocksRenderedWithoutTheirData() - starvedBefore;
    EXPECT_GE (starved, 1);
    EXPECT_LE (starved, 20);

    {
        const std::lock_guard<std::mutex> lock (log.mutex);
        EXPECT_EQ (log.lines.size(), 1) << log.lines.joinIntoString ("\n");
        EXPECT_TRUE (log.lines[0].contains ("offline")) << log.lines[0];
    }

    // Once the message thread runs again, the work ends and the blocks wait again.
    const auto start = juce::Time::getMillisecondCounter();
    while (processor->isBackgroundWorkPending() && juce::Time::getMillisecondCounter() - start < 60000)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    EXPECT_FALSE (processor->isBackgroundWorkPending());

    auto block = constantBlock (0.3f, -0.2f);
    juce::MidiBuffer midi;
    const auto starvedSoFar = PluginProcessor::getBlocksRenderedWithoutTheirData();
    processor->processBlock (block, midi);
    EXPECT_EQ (PluginProcessor::getBlocksRenderedWithoutTheirData(), starvedSoFar);
}
