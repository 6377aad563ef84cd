#pragma once

#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PreparedFormat.h"

#include "PositionThresholds.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** The room effect's first stage: the mono reverb send convolved into up to nine Ambisonic
    channels (ACN, SN3D) with the room file's responses for the source position.

    Holds the room path, the channel count and the position logic (1 degree and 1 cm
    thresholds, unless forced). The room convolution itself is not rendered yet: the
    Ambisonic channels it produces are silent.
*/
class AmbisonicRoomReverb
{
public:
    AmbisonicRoomReverb();

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [updating thread] */
    void setRoomFile (const juce::File& path);

    /** Stores the position; looks the room up when it moved past the thresholds or when
        forced. [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** Channel 0 of input in, numChannels Ambisonic channels out. [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** An unchanged value does nothing. [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** [preparing thread] */
    void reset();

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. */
    std::atomic<int> numChannels { 9 };

    /** The room data set; always interpolates. */
    SofaHandler sofaHandler;

    SourcePosition getPosition() const;
    SourcePosition getLastPosition() const;
    juce::File getRoomPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many updates went past the threshold test (passed or forced). */
    int getAppliedUpdateCount() const noexcept { return appliedUpdates.load(); }

    static constexpr PositionThresholds thresholds { 0.01745329238474369f, 0.01f };

private:
    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    PreparedFormat format;
    PositionGate gate { thresholds };
    juce::File roomPath;
    std::optional<double> crossfadeDuration;
    std::atomic<int> appliedUpdates { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicRoomReverb)
};
