#include <atomic>
#include <cstdlib>
#include <new>

#include "ProcessorFixture.h"

// Counts heap allocations made by the thread that armed the counter, so that the audio path
// can be checked for allocations without other threads' noise.
namespace
{
    thread_local bool counting = false;
    std::atomic<int> allocations { 0 };

    struct CountAllocations
    {
        CountAllocations() { allocations = 0; counting = true; }
        ~CountAllocations() { counting = false; }
        int count() const { return allocations.load(); }
    };
}

void* operator new (std::size_t size)
{
    if (counting)
        ++allocations;

    if (auto* p = std::malloc (size == 0 ? 1 : size))
        return p;

    throw std::bad_alloc();
}

void operator delete (void* p) noexcept { std::free (p); }
void operator delete (void* p, std::size_t) noexcept { std::free (p); }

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
