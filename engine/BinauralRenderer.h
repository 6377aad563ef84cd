#pragma once

#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PreparedFormat.h"

#include "ItdModel.h"
#include "PositionThresholds.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** The direct path: turns the mono source into the two ear signals.

    Holds the switches and the source position that the processor's change handlers give it,
    and decides which position updates reach the HRTF data (0.1 degree and 1 cm thresholds,
    unless forced). The interaural delays and the HRIR convolution are not rendered yet: the
    source reaches both ears unchanged, as it does with the delays bypassed and no HRIR.
*/
class BinauralRenderer
{
public:
    BinauralRenderer();

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Reads channel 0 of input, writes both channels of output (n <= blockSize). [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** Stores the position; looks it up when it moved past the thresholds or when forced.
        [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** Re-runs the lookup for the stored position. [updating thread] */
    void forceUpdate();

    /** [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** Passes a new impulse-response cross-fade time to both convolutions; an unchanged value
        does nothing. [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** [preparing thread] */
    void reset();

    //==============================================================================
    // Written by the processor's change handlers, read by the audio thread.
    std::atomic<bool> bypassItd { false };
    std::atomic<bool> useItdModel { false };
    std::atomic<bool> bypassHrir { true };
    std::atomic<bool> parallaxEnabled { false };

    //==============================================================================
    SourcePosition getPosition() const;
    SourcePosition getLastPosition() const;
    juce::File getHrtfPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many updates went past the threshold test (passed or forced). */
    int getAppliedUpdateCount() const noexcept             { return appliedUpdates.load(); }

    static constexpr PositionThresholds thresholds { 0.0017453293548896909f, 0.01f };

    /** Delays from the head-size model; a finished model load forces a position update. */
    ItdModel itdModel { [this] (int) { forceUpdate(); } };

    /** The HRTF data set. */
    SofaHandler sofaHandler;

private:
    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    PreparedFormat format;
    std::optional<double> crossfadeDuration;
    PositionGate gate { thresholds };
    juce::File hrtfPath;
    std::atomic<bool> delayCommitted { true };
    std::atomic<int> appliedUpdates { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralRenderer)
};
