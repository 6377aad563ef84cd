#pragma once

#include <array>
#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "ConvolutionSlot.h"
#include "ItdModel.h"
#include "PreparedFormat.h"
#include "SofaHandler.h"
#include "SphericalHarmonics.h"

/** The room effect's second stage: the reverb's Ambisonic channels decoded to the two ears
    through twelve virtual loudspeakers.

    For every channel k and ear, one filter is precomputed: the sum over the loudspeakers of
    the loudspeaker's HRIR for that ear, shifted by its delay for that ear (from the HRTF file,
    or from the ITD model when useItdModel is set) and weighted by its spherical-harmonic gain
    for channel k. No normalisation follows. At run time each active channel is convolved with
    its two filters and summed per ear.

    The filters are rebuilt when the HRTF set or the ITD model has loaded, when useItdModel
    changes, when the head circumference changes while the model is in use, and at a prepare
    that changes the format. A build needs both data sets; until then it does nothing.

    Threads: the updating threads are those that call prepare, setHrtfFile,
    buildDecoderFilters and setCrossfadeDuration (the message thread with the load callbacks,
    the host's preparing thread, a host's parameter thread); a lock serialises them. The audio
    thread takes no lock: the filters reach it only through the convolution slots.
*/
class AmbisonicBinauralDecoder
{
public:
    static constexpr int maxChannels = 9;
    static constexpr int numFilters = 2 * maxChannels;   // index 2 x channel + ear (0 left, 1 right)
    static constexpr int numSpeakers = 12;

    /** Loudspeaker directions (degrees, azimuth positive to the right, elevation positive up):
        a ring of six at ear height and two rings of three, 60 degrees below and above, turned
        60 degrees against each other, all at 1.95 m. */
    struct Speaker
    {
        double azimuth, elevation, distance;
    };

    static constexpr std::array<Speaker, numSpeakers> virtualSpeakers { {
        { 0.0, 0.0, 1.95 }, { 60.0, 0.0, 1.95 }, { 120.0, 0.0, 1.95 }, { 180.0, 0.0, 1.95 },
        { -120.0, 0.0, 1.95 }, { -60.0, 0.0, 1.95 },
        { 60.0, -60.0, 1.95 }, { 180.0, -60.0, 1.95 }, { -60.0, -60.0, 1.95 },
        { 0.0, 60.0, 1.95 }, { 120.0, 60.0, 1.95 }, { -120.0, 60.0, 1.95 },
    } };

    /** Samples per model unit of the largest head the "Head Circum" range allows (800 mm):
        0.0223 x 800 / 1000 + 0.002942, per millisecond of sample rate. The filters reserve room
        for the model's largest delay at this scale. */
    static constexpr float largestHeadDelayScale = 0.020782f;

    AmbisonicBinauralDecoder();

    /** The same with another ITD model file, for tools and tests. */
    explicit AmbisonicBinauralDecoder (const juce::File& itdModelFile);

    /** Starts loading the ITD model and the HRTF file at the first call, then builds; the same
        rate and block size do nothing. [updating thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Loads the file in the background once prepared; its load rebuilds the filters.
        [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** numChannels Ambisonic channels in, two ear signals out; silent before prepare.
        [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    /** Reaches every convolution on the first call; later equal values do nothing.
        [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** Rebuilds the 18 filters and hands all of them over; returns at once while either data set
        is missing. [updating thread] */
    void buildDecoderFilters();

    /** Clears the convolutions' state; the filters stay. [preparing thread] */
    void reset() noexcept;

    /** Sets numChannels. The filters of channels that it adds start anew from silence and fade
        in: they hold input from before they stopped. Channels that it drops fade out over the
        cross-fade time. [updating thread] */
    void setNumChannels (int channels);

    /** 1, 3, 4 or 9; written from "Reverb Order", read by the audio thread. */
    std::atomic<int> numChannels { maxChannels };

    /** Delays from the head-size model instead of the HRTF file. */
    std::atomic<bool> useItdModel { false };

    /** Delays from the head-size model; a finished model load rebuilds the filters. */
    ItdModel itdModel;

    /** The HRTF data set; always interpolates. */
    SofaHandler sofaHandler;

    juce::File getHrtfPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many filter builds were asked for. [any thread] */
    int getFilterBuildRequestCount() const noexcept { return buildRequests.load(); }

    /** How many builds made and handed over filters. [any thread] */
    int getFilterBuildCount() const noexcept { return builds.load(); }

    /** Length of the filters of the last build, 0 before it. [any thread] */
    int getFilterLength() const noexcept { return filterLength.load(); }

    /** The convolution of filter 2 x channel + ear, for tests that wait for its filter.
        [any thread] */
    ConvolutionSlot& getConvolutionSlot (int index) noexcept { return convolutionSlots[(size_t) index]; }

private:
    int delayReserveLocked();

    mutable juce::CriticalSection updateLock; // serialises the updating threads; never the audio thread

    PreparedFormat format;
    std::atomic<bool> prepared { false };
    juce::File hrtfPath;
    std::optional<double> crossfadeDuration;   // none until the first call, which always reaches the convolutions
    std::atomic<int> buildRequests { 0 }, builds { 0 }, filterLength { 0 };

    SphericalHarmonics sphericalHarmonics;
    std::array<ConvolutionSlot, numFilters> convolutionSlots;
    DroppedChannelFade<maxChannels> droppedChannels;  // [audio thread]
    HeadTransformCache headTransforms;  // both ears of a channel convolve the same input
    juce::AudioBuffer<float> workBuffer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AmbisonicBinauralDecoder)
};
