#include <thread>

#include "AllocationCounter.h"
#include "ProcessorFixture.h"

using Realtime = ProcessorFixture;

TEST_F (Realtime, ProcessBlockDoesNotAllocate)
{
    prepare();
    setSwitch ("B7", true);
    int allocations = -1;
    auto* distance = processor->getDistanceParam();
    auto* azimuth = processor->getAzimuthParam();
    auto* order = processor->getReverbOrderParam();

    // On an audio thread of its own, so that the automation arriving between blocks takes the
    // path a host's audio thread takes.
    std::thread audio ([&]
    {
        auto block = constantBlock (0.3f, -0.2f);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);   // marks the thread; first-block work settles

        CountAllocations counter;

        for (int n : { blockSize, 1, 17, blockSize })
        {
            juce::AudioBuffer<float> shorter (block.getArrayOfWritePointers(), 2, n);
            processor->processBlock (shorter, midi);
            distance->setValue (0.5f);
            azimuth->setValue (0.75f);
            order->setValue (1.0f);
        }

        allocations = counter.count();
    });
    audio.join();

    EXPECT_EQ (allocations, 0);
}

TEST (AllocationCounter, SeesTheFrameworksBuffers)
{
    CountAllocations counter;
    juce::AudioBuffer<float> buffer (2, 512);
    EXPECT_GT (counter.count(), 0);
}
