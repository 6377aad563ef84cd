#include "engine/ConvolutionSlot.h"

void ConvolutionSlot::prepare (double newSampleRate, int blockSize)
{
    sampleRate = newSampleRate;
    convolution.prepare ({ newSampleRate, (juce::uint32) juce::jmax (1, blockSize), 1 });
}

void ConvolutionSlot::setImpulseResponse (juce::AudioBuffer<float> ir)
{
    // The loader wakes now and watches for the response, which the next block passes on.
    const auto ticket = convolution.announceImpulseResponse();

    {
        const juce::SpinLock::ScopedLockType scopedLock (lock);

        // A response still pending is replaced; its memory leaves with `ir`, after the lock.
        // Updaters on two threads may store in the other order than they announced: the
        // response that arrives covers both announcements.
        pendingIr = std::move (ir);
        pendingTicket = irPending && (juce::int32) (pendingTicket - ticket) > 0 ? pendingTicket : ticket;
        irPending = true;
    }
}

void ConvolutionSlot::restart() noexcept
{
    // The loader wakes for the rebuild that the next block queues.
    restartTicket = convolution.announceImpulseResponse();
    restartPending = true;
}

void ConvolutionSlot::process (juce::dsp::AudioBlock<float> block, HeadTransformCache* cache) noexcept
{
    // Read before it is exchanged: a plain load costs the block next to nothing.
    if (restartPending.load (std::memory_order_relaxed) && restartPending.exchange (false))
        convolution.restartFromSilence (restartTicket.load());

    convolution.process (juce::dsp::ProcessContextReplacing<float> (block), cache);

    // Passed on after the block, so that the next block installs it at the earliest, always:
    // passed on before, it was installed in this very block whenever the loader happened to
    // build it in between, and a host that waits for the background work before each block
    // (an offline render) got samples that depended on how fast the loader ran. Such a host
    // passes the first responses on during its wait instead, and waits for them to be built.
    if (! responsesHeld.load (std::memory_order_relaxed))
        passPendingResponseOn();
}

void ConvolutionSlot::passFirstResponse() noexcept
{
    if (convolution.startsAtFullWeight())
        passPendingResponseOn();
}

bool ConvolutionSlot::passPendingResponseOn() noexcept
{
    const juce::SpinLock::ScopedTryLockType scopedLock (lock);

    if (scopedLock.isLocked() && irPending)
    {
        // A full queue keeps the response pending here, where newer ones replace it.
        if (convolution.loadImpulseResponse (std::move (pendingIr), sampleRate, pendingTicket))
        {
            irPending = false;
            return true;
        }
    }

    return false;
}

void ConvolutionSlot::reset() noexcept
{
    convolution.reset();
}
