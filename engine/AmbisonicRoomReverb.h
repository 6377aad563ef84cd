#pragma once

#include <array>
#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "ConvolutionSlot.h"
#include "PositionThresholds.h"
#include "PreparedFormat.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** The room effect's first stage: the mono reverb send convolved into up to nine Ambisonic
    channels (ACN, SN3D) with the room file's responses for the source position.

    A room file holds, per measured source position, the nine channel responses one after
    another in its left receiver (N = L / 9 samples each; the last L mod 9 samples, the right
    receiver and the delays are unused). A lookup cuts them apart and hands channel k to
    convolution k, which cross-fades to it on the audio thread.

    Threads: the updating threads are those that call prepare, setRoomFile, updatePosition
    and setCrossfadeDuration (the message thread, the host's preparing thread, a host's
    parameter thread); a lock serialises them, so a load callback and a position update never
    interleave their lookups and hand-overs. The audio thread takes no lock: responses reach it
    only through the convolution slots.
*/
class AmbisonicRoomReverb
{
public:
    static constexpr int maxChannels = 9;

    AmbisonicRoomReverb();

    /** Starts loading the room file at the first call; the same rate and block size do nothing.
        [updating thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Loads the file in the background once prepared; its load forces a lookup at the latest
        position. A missing file keeps the current responses. [updating thread] */
    void setRoomFile (const juce::File& path);

    /** Stores the position; once prepared, looks the room up when it moved past the thresholds
        or when forced, and hands the responses of the channels below numChannels over.
        [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** Channel 0 of input in, numChannels Ambisonic channels out; the other output channels are
        cleared. output needs at least numChannels channels. [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    /** Reaches every convolution on the first call; later equal values do nothing.
        [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** Clears the convolutions' state; the responses stay. [preparing thread] */
    void reset() noexcept;

    /** Sets numChannels. Channels that it adds start anew from silence and fade their
        responses in: they hold input from before they stopped, and a response that may no
        longer fit the position. Channels that it drops fade out over the cross-fade time.
        [updating thread] */
    void setNumChannels (int channels);

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. The processor forces
        an update after growing it, so the newly produced channels get the current responses. */
    std::atomic<int> numChannels { maxChannels };

    /** The room data set; always interpolates. */
    SofaHandler sofaHandler;

    SourcePosition getPosition() const;
    SourcePosition getLastPosition() const;
    juce::File getRoomPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many updates went past the threshold test (passed or forced). [any thread] */
    int getAppliedUpdateCount() const noexcept { return appliedUpdates.load(); }

    /** The convolution of Ambisonic channel k, for tests that wait for its responses.
        [any thread] */
    ConvolutionSlot& getConvolutionSlot (int channel) noexcept { return convolutionSlots[(size_t) channel]; }

    static constexpr PositionThresholds thresholds { 0.01745329238474369f, 0.01f };

private:
    void handOverLocked();

    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    PreparedFormat format;
    PositionGate gate { thresholds };
    juce::File roomPath;
    std::optional<double> crossfadeDuration;   // none until the first call, which always reaches the convolutions
    std::atomic<int> appliedUpdates { 0 };

    std::array<ConvolutionSlot, maxChannels> convolutionSlots;
    DroppedChannelFade<maxChannels> droppedChannels;  // [audio thread]
    std::array<juce::AudioBuffer<float>, maxChannels> handedOver;  // the response each slot was last given
    HeadTransformCache headTransforms;  // the channels all convolve the same input

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicRoomReverb)
};
