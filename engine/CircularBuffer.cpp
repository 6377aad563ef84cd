/*
 * The delay line's ring logic: callers write a block at the write position, read it back some
 * whole number of samples behind that position, then advance. The write position moves only in
 * advance, so reads see the block just written. ensureSize grows the ring at once but only records
 * a shrink, which advance applies later.
 */
#include "engine/CircularBuffer.h"

void CircularBuffer::prepare (int newBlockSize)
{
    blockSize = juce::jmax (0, newBlockSize);
    ring.clear();

    for (auto* tap : { &tapCeil, &tapFloor })
        if (tap->getNumChannels() != 1 || tap->getNumSamples() != blockSize)
            tap->setSize (1, blockSize);
}

void CircularBuffer::ensureSize (int numSamples)
{
    if (ring.getNumChannels() != 1)
        ring.setSize (1, ring.getNumSamples(), true, true);

    const auto size = ring.getNumSamples();

    if (numSamples > size)
    {
        ring.setSize (1, numSamples, true, true);
        pendingSize = 0;
    }
    else if (numSamples < size && numSamples >= blockSize)
    {
        pendingSize = numSamples;
    }
    else if (numSamples == size)
    {
        pendingSize = 0;   // back to the size it has: a shrink asked for earlier is void
    }
}

void CircularBuffer::write (const juce::AudioBuffer<float>& source, int n) noexcept
{
    const auto size = ring.getNumSamples();
    n = juce::jmin (n, size, source.getNumSamples());

    if (n <= 0)
        return;

    auto* dest = ring.getWritePointer (0);
    // The part that fits before the ring's end; the rest wraps to index 0. With size 100,
    // writePosition 90 and n 20, ten samples go at 90 and ten at 0.
    const auto first = juce::jmin (n, size - writePosition);

    // A cleared source writes zeros without reading its samples.
    if (source.hasBeenCleared())
    {
        juce::FloatVectorOperations::clear (dest + writePosition, first);
        juce::FloatVectorOperations::clear (dest, n - first);
        return;
    }

    const auto* src = source.getReadPointer (0);
    juce::FloatVectorOperations::copy (dest + writePosition, src, first);
    juce::FloatVectorOperations::copy (dest, src + first, n - first);
}

void CircularBuffer::readDelayed (juce::AudioBuffer<float>& dest, int delaySamples, int numSamples) const noexcept
{
    const auto size = ring.getNumSamples();
    numSamples = juce::jmin (numSamples, size, dest.getNumSamples());

    if (numSamples <= 0)
        return;

    auto start = writePosition - delaySamples;

    // One wrap: writePosition 10, delay 30, size 100 gives start 80.
    if (start < 0)
        start += size;

    // A delay longer than the ring still leaves start negative, so reading starts from index 0.
    if (start < 0)
        start = 0;

    const auto* src = ring.getReadPointer (0);
    auto* out = dest.getWritePointer (0);
    const auto first = juce::jmin (numSamples, size - start);

    juce::FloatVectorOperations::copy (out, src + start, first);
    juce::FloatVectorOperations::copy (out + first, src, numSamples - first);
}

void CircularBuffer::advance (int n) noexcept
{
    if (pendingSize > 0 && writePosition >= pendingSize)
    {
        // Shrinking keeps the first pendingSize samples and allocates nothing: the buffer
        // keeps its memory and only its sample count falls.
        ring.setSize (1, pendingSize, true, false, true);
        pendingSize = 0;
    }

    const auto size = ring.getNumSamples();

    // A zero-sized ring leaves the position alone rather than taking a modulo by zero.
    if (size > 0)
        writePosition = (writePosition + n) % size;
}
