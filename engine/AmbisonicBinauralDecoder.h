#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

/** Decodes the room reverb's Ambisonic channels to the two ears through virtual loudspeakers.

    Until the decoder's filters land, it writes silence: no room effect reaches the ears.
*/
class AmbisonicBinauralDecoder
{
public:
    AmbisonicBinauralDecoder() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** [audio thread] numChannels Ambisonic channels in, two ear signals out. */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** [updating thread] */
    void buildDecoderFilters();

    /** [preparing thread] */
    void reset();

    juce::File getHrtfPath() const { return hrtfPath; }

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. */
    std::atomic<int> numChannels { 9 };
    std::atomic<bool> useItdModel { false };

private:
    double sampleRate = 0.0;
    int blockSize = 0;
    juce::File hrtfPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicBinauralDecoder)
};
