#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

/** Three-band gain of the binaural reverb.

    Until its filters land, the reverb passes unchanged.
*/
class ReverbEqualiser
{
public:
    ReverbEqualiser() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [audio thread] Two channels, in place. */
    void process (juce::AudioBuffer<float>& buffer);

    std::atomic<float> lowGain { 1.0f }, medGain { 1.0f }, highGain { 1.0f };

private:
    double sampleRate = 0.0;
    int blockSize = 0;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbEqualiser)
};
