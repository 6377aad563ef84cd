#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "SourcePosition.h"

/** The direct path: turns the mono source into the two ear signals.

    Until the HRIR and delay rendering lands, the source is copied straight to both ears,
    which is what the renderer does with its interaural delays bypassed and no HRIR.
*/
class BinauralRenderer
{
public:
    BinauralRenderer() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [audio thread] Reads channel 0 of input, writes both channels of output (n <= blockSize). */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** [preparing thread] */
    void reset();

    double getSampleRate() const noexcept { return sampleRate; }
    SourcePosition getPosition() const noexcept { return position; }
    juce::File getHrtfPath() const { return hrtfPath; }

private:
    double sampleRate = 0.0;
    int blockSize = 0;
    SourcePosition position;
    juce::File hrtfPath;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralRenderer)
};
