#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "SourcePosition.h"

/** The room effect's first stage: the mono reverb send convolved into up to nine Ambisonic
    channels (ACN, SN3D) with the room file's responses.

    Until the room convolution lands, the Ambisonic channels it produces are silent.
*/
class AmbisonicRoomReverb
{
public:
    AmbisonicRoomReverb() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [updating thread] */
    void setRoomFile (const juce::File& path);

    /** [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** [audio thread] Channel 0 of input in, numChannels Ambisonic channels out. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** [preparing thread] */
    void reset();

    SourcePosition getPosition() const noexcept { return position; }
    juce::File getRoomPath() const { return roomPath; }

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. */
    std::atomic<int> numChannels { 9 };

private:
    double sampleRate = 0.0;
    int blockSize = 0;
    SourcePosition position;
    juce::File roomPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicRoomReverb)
};
