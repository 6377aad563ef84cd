#include "engine/ConvolutionSlot.h"

void ConvolutionSlot::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    convolution.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, blockSize), 1 });
}

void ConvolutionSlot::setImpulseResponse (juce::AudioBuffer<float> ir)
{
    {
        const juce::SpinLock::ScopedLockType scopedLock (lock);

        // A response still pending is replaced; its memory leaves with `ir`, after the lock.
        pendingIr = std::move (ir);
        irPending = true;
    }
}

void ConvolutionSlot::process (juce::dsp::AudioBlock<float> block) noexcept
{
    {
        const juce::SpinLock::ScopedTryLockType scopedLock (lock);

        if (scopedLock.isLocked() && irPending)
        {
            // A full queue keeps the response pending here, where newer ones replace it.
            if (convolution.loadImpulseResponse (std::move (pendingIr), sampleRate))
                irPending = false;
        }
    }

    convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
}

void ConvolutionSlot::reset() noexcept
{
    convolution.reset();
}
