#pragma once

#include <juce_dsp/juce_dsp.h>

#include <optional>

#include "engine/CrossfadingConvolution.h"

/** The only way an impulse response reaches one of the engine's convolutions.

    The updating side hands a response over under the spin lock, which it holds only while
    the buffer's pointers move; the audio side only tries the lock and, when the lock is held,
    keeps convolving with the current response and picks the new one up at a later block.
    Of two responses handed over before the next block only the second is loaded.
*/
class ConvolutionSlot
{
public:
    ConvolutionSlot() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int blockSize);

    /** [updating thread] ir: one channel, moved in. May wait briefly for the audio side. */
    void setImpulseResponse (juce::AudioBuffer<float> ir);

    /** [audio thread] One channel, in place. Never waits. Slots fed the same signal one after
        the other may share a cache of their head transforms. */
    void process (juce::dsp::AudioBlock<float> block, HeadTransformCache* cache = nullptr) noexcept;

    /** [preparing thread, while no block runs] Passes a pending response on to the convolution
        now, as the next block would after it has run: its build can then be waited for before
        the first block, which installs it. Whether one was passed on. */
    bool passPendingResponseOn() noexcept;

    /** [updating thread] For a convolution that the audio thread did not run for a while and
        runs again from the next block: it starts anew from silence, past input and fades
        forgotten, and its response (or one handed over after this call) fades in again. */
    void restart() noexcept;

    /** [resetting thread] Clears the convolution's state; a pending response stays pending. */
    void reset() noexcept;

    /** [any thread] Fade length of later response changes, in seconds. */
    void setCrossfadeDuration (double seconds) noexcept { convolution.setCrossfadeDuration (seconds); }

    CrossfadingConvolution& getConvolution() noexcept { return convolution; }
    double getSampleRate() const noexcept { return sampleRate; }

private:
    double sampleRate = 0.0;
    CrossfadingConvolution convolution;
    juce::AudioBuffer<float> pendingIr;
    juce::uint32 pendingTicket = 0;
    bool irPending = false;
    juce::SpinLock lock;

    // Outside the lock, so that a block that meets the lock held restarts all the same.
    std::atomic<bool> restartPending { false };
    std::atomic<juce::uint32> restartTicket { 0 };

    friend struct ConvolutionSlotTestAccess;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionSlot)
};

//==============================================================================
/** Passes a cross-fade duration on to every slot of an engine object, unless the slots have
    it already. current starts empty, so the first call always reaches them. [updating thread,
    under the owner's update lock]
*/
template <typename Slots>
void setCrossfadeDurationOfSlots (Slots& slots, std::optional<double>& current, double seconds)
{
    if (current.has_value() && *current == seconds)
        return;

    current = seconds;

    for (auto& slot : slots)
        slot.setCrossfadeDuration (seconds);
}
