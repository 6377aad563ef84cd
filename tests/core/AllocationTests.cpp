#include <chrono>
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
    // path a host's audio thread takes, and each block when a sound card would ask for it: a
    // host that hands blocks over faster than real time is taken for an exporting one, whose
    // blocks wait for the work the automation starts.
    std::thread audio ([&]
    {
        auto block = constantBlock (0.3f, -0.2f);
        juce::MidiBuffer midi;
        auto due = std::chrono::steady_clock::now();
        processor->processBlock (block, midi);   // marks the thread; first-block work settles

        CountAllocations counter;

        for (int n : { blockSize, 1, 17, blockSize })
        {
            due += std::chrono::duration_cast<std::chrono::steady_clock::duration> (std::chrono::duration<double> (n / rate));
            std::this_thread::sleep_until (due);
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
