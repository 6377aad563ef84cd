#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

/** The direct path's delay line: a mono ring that blocks are written into and read back from
    any whole number of samples behind the write position.

    A larger ring takes effect at once; a smaller one waits until the write position has moved
    past its end, so that no sample still to be read is cut off mid-block.

    Threads: everything but prepare and ensureSize runs on the audio thread; those two run on
    the preparing thread while no block is processed.
*/
class CircularBuffer
{
public:
    CircularBuffer() = default;

    /** Clears the ring and sizes the two tap buffers for blocks of up to blockSize samples. */
    void prepare (int newBlockSize);

    /** Asks for a ring of numSamples: grows at once keeping the samples, shrinks at a later
        advance; a size below the block size is ignored. */
    void ensureSize (int numSamples);

    /** Writes the first n samples of source channel 0 at the write position, wrapping. */
    void write (const juce::AudioBuffer<float>& source, int n) noexcept;

    /** Copies numSamples samples that start delaySamples behind the write position into
        channel 0 of dest. A delay of 0 returns the block written last. */
    void readDelayed (juce::AudioBuffer<float>& dest, int delaySamples, int numSamples) const noexcept;

    /** Applies a pending shrink once the write position lies at or past the new end, then
        moves the write position on by n. */
    void advance (int n) noexcept;

    int getSize() const noexcept { return ring.getNumSamples(); }
    int getWritePosition() const noexcept { return writePosition; }

    /** Read buffers for the two taps of a fractional delay, blockSize samples each. */
    juce::AudioBuffer<float> tapCeil, tapFloor;

private:
    int writePosition = 0;
    int pendingSize = 0;
    int blockSize = 0;
    juce::AudioBuffer<float> ring;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CircularBuffer)
};
