#pragma once

#include <juce_audio_basics/juce_audio_basics.h>

#include "SourcePosition.h"

/** Near-field interaural level filters on the two ear signals.

    Until the model's filters land, the audio passes unfiltered, as it does while the model
    has no coefficients.
*/
class IldModel
{
public:
    IldModel() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [audio thread] Two channels, in place. */
    void process (juce::AudioBuffer<float>& buffer);

    /** [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance);

    /** [preparing thread] */
    void reset();

private:
    double sampleRate = 0.0;
    int blockSize = 0;
    SourcePosition lookupPosition;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IldModel)
};
