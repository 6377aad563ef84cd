#pragma once

#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PreparedFormat.h"

#include "ItdModel.h"
#include "SofaHandler.h"

/** Decodes the room reverb's Ambisonic channels to the two ears through virtual loudspeakers.

    Holds the HRTF path, the channel count, the ITD switch and the cross-fade time. Its
    filters are not built yet: it writes silence, so no room effect reaches the ears.
*/
class AmbisonicBinauralDecoder
{
public:
    AmbisonicBinauralDecoder();

    /** [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** numChannels Ambisonic channels in, two ear signals out. [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output);

    /** An unchanged value does nothing. [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** Rebuilds the 18 decoding filters from the HRTF set and the delays. [updating thread] */
    void buildDecoderFilters();

    /** [preparing thread] */
    void reset();

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. */
    std::atomic<int> numChannels { 9 };

    /** Delays from the head-size model instead of the HRTF file. */
    std::atomic<bool> useItdModel { false };

    /** Delays from the head-size model; a finished model load rebuilds the filters. */
    ItdModel itdModel { [this] (int) { buildDecoderFilters(); } };

    /** The HRTF data set; always interpolates. */
    SofaHandler sofaHandler;

    juce::File getHrtfPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many filter builds were asked for. */
    int getFilterBuildRequestCount() const noexcept { return buildRequests.load(); }

private:
    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    PreparedFormat format;
    juce::File hrtfPath;
    std::optional<double> crossfadeDuration;
    std::atomic<int> buildRequests { 0 };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicBinauralDecoder)
};
