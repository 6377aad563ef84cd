#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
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

    /** [audio thread after its block; preparing thread, while no block runs] Passes a pending
        response on to the convolution, which builds it and installs it at a later block's
        start. Called before the first block, its build can be waited for, and the first block
        installs it. Whether one was passed on. */
    bool passPendingResponseOn() noexcept;

    /** [audio thread, between blocks] While held, a response handed over stays pending after
        each block (a newer one replaces it) and is passed on after the first block that runs
        without the hold. For the blocks right after a prepare, whose waits a host may or may
        not make: the first change is then installed at the same block either way. */
    void holdResponses (bool hold) noexcept { responsesHeld.store (hold, std::memory_order_relaxed); }

    /** [audio thread, between blocks] Passes a response handed over since the last block on
        to a convolution that would play it at full weight at once (offline, before any sound),
        which then counts it as pending until it is built and installs it at the next block's
        start. For a host that waits for the background work before each block; later
        responses are passed on after the block that follows their hand-over, as always. */
    void passFirstResponse() noexcept;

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

    std::atomic<bool> responsesHeld { false };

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

//==============================================================================
/** The channels of an engine that stop when their count falls ("Reverb Order"), faded out over
    the cross-fade time instead of cut: each dropped channel still runs, its output scaled by a
    linear ramp that reaches 0 on the fade's last sample, and stops after it. A channel that
    comes back before its fade has ended plays at full weight again. [audio thread]
*/
template <int maxChannels>
class DroppedChannelFade
{
public:
    /** At the start of a block: requested channels play in full; fadeLength is in samples.
        Returns how many channels, from 0, run in this block. */
    int update (int requested, int fadeLength) noexcept
    {
        requested = juce::jlimit (0, maxChannels, requested);
        auto running = requested;

        for (int k = 0; k < maxChannels; ++k)
        {
            auto& channel = channels[(size_t) k];

            if (k < requested)
                channel = {};
            else if (k < playing)
                channel = { fadeLength, juce::jmax (1, fadeLength) };

            if (channel.left > 0)
                running = k + 1;
        }

        playing = requested;
        return running;
    }

    /** Scales a dropped channel's output, numSamples of it from `offset` into the block. */
    void apply (int channel, float* data, int offset, int numSamples) const noexcept
    {
        if (channel < playing)
            return;

        const auto& c = channels[(size_t) channel];

        for (int i = 0; i < numSamples; ++i)
            data[i] *= (float) juce::jmax (0, c.left - offset - i - 1) / (float) c.length;
    }

    /** At the end of a block of numSamples. */
    void advance (int numSamples) noexcept
    {
        for (auto& channel : channels)
            channel.left = juce::jmax (0, channel.left - numSamples);
    }

private:
    struct Channel
    {
        int left = 0;    // samples of its fade still to play
        int length = 1;  // of its fade
    };

    std::array<Channel, (size_t) maxChannels> channels {};
    int playing = 0;  // channels that played in full in the last block
};

/** Samples of a cross-fade of a slot's convolution. */
inline int crossfadeSamples (ConvolutionSlot& slot) noexcept
{
    return (int) juce::jlimit (0.0, 1.0e9, std::floor (slot.getSampleRate() * slot.getConvolution().getCrossfadeDuration()));
}
