#include "AllocationCounter.h"
#include "ProcessorFixture.h"

using Realtime = ProcessorFixture;

TEST_F (Realtime, ProcessBlockDoesNotAllocate)
{
    prepare();
    auto block = constantBlock (0.3f, -0.2f);
    juce::MidiBuffer midi;

    // Settle first-block work, then vary every path the chain can take.
    processor->processBlock (block, midi);
    setSwitch ("B7", true);
    setPlain ("F9", 4.0f);

    CountAllocations counter;

    for (int n : { blockSize, 1, 17, blockSize })
    {
        juce::AudioBuffer<float> shorter (block.getArrayOfWritePointers(), 2, n);
        processor->processBlock (shorter, midi);
    }

    EXPECT_EQ (counter.count(), 0);
}
