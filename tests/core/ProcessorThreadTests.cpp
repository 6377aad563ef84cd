#include <atomic>
#include <thread>

#include "ProcessorFixture.h"

using ProcessorThreads = ProcessorFixture;

// The audio thread runs blocks while the message thread does what an editor, a host and a
// restored state do. Run under ThreadSanitizer, any unguarded value shared between the two
// is reported.
TEST_F (ProcessorThreads, BlocksRunWhileEveryKindOfChangeArrives)
{
    prepare();
    juce::MemoryBlock saved;
    processor->getStateInformation (saved);

    std::atomic<bool> running { true };
    std::atomic<int> blocks { 0 };

    std::thread audio ([&]
    {
        auto block = constantBlock (0.4f, -0.4f);
        juce::MidiBuffer midi;

        while (running.load())
        {
            processor->processBlock (block, midi);
            processor->clipFlag.exchange (false);
            ++blocks;

            // Automation that comes with the block, as VST3 hosts deliver it.
            processor->getParameters()[28]->setValue ((float) (blocks.load() % 100) / 100.0f);
        }
    });

    for (int i = 0; i < 200; ++i)
    {
        setPlain ("F8", (float) (i % 360) - 180.0f);
        setInt ("I0", i % 4);
        setPlain ("F6", 500.0f + (float) (i % 50));
        setSwitch ("B8", i % 2 == 0);
        setSwitch ("B1", i % 3 == 0);
        setPlain ("F13", 0.01f * (float) (1 + i % 10));

        if (i % 50 == 0)
            processor->setStateInformation (saved.getData(), (int) saved.getSize());

        runMessageLoopFor (1);
    }

    while (blocks.load() < 50)
        std::this_thread::yield();

    running = false;
    audio.join();
    runMessageLoopFor (20);

    EXPECT_GE (blocks.load(), 50);
}
