#pragma once

#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PositionThresholds.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** Near-field interaural level filters on the two ear signals.

    Takes position updates; its filters are not built yet, so the audio passes unfiltered,
    as it does while the model has no coefficients.
*/
class IldModel
{
public:
    IldModel() = default;

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Two channels, in place. [audio thread] */
    void process (juce::AudioBuffer<float>& buffer);

    /** [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance);

    /** [preparing thread] */
    void reset();

    /** The model's data set. */
    SofaHandler sofaHandler;

    SourcePosition getLookupPosition() const;

    /** How many position updates reached the model. */
    int getUpdateCount() const noexcept { return updates.load(); }

private:
    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    double sampleRate = 0.0;
    int blockSize = 0;
    SourcePosition lookupPosition;
    std::atomic<int> updates { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IldModel)
};
