#pragma once

#include <array>
#include <atomic>
#include <optional>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "CircularBuffer.h"
#include "ConvolutionSlot.h"
#include "ItdModel.h"
#include "PositionThresholds.h"
#include "PreparedFormat.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** The direct path: turns the mono source into the two ear signals.

    Per ear the source is delayed by a fractional number of samples (the interaural time
    difference, from the HRTF file's Data.Delay or from the head-size ITD model) and convolved
    with that ear's HRIR. With acoustic parallax each ear's HRIR is looked up for the direction
    in which that ear sees the source. A delay change cross-fades over one block; an HRIR change
    goes to the ear's ConvolutionSlot, whose convolution fades to it.

    Threads. An updating thread is any thread that calls updatePosition, setHrtfFile,
    setCrossfadeDuration or a SOFA load callback: the message thread, the thread that prepares
    the processor and the host's thread that sets a parameter. They are serialised by one lock
    that the audio thread never takes. Each update leaves one complete set of pending delays
    and switches under a spin lock that the updating side holds only while it copies that set;
    the audio thread only tries the lock at the start of a block and, when it is held, keeps
    the set it has and picks the new one up at the next block. HRIRs reach the convolutions
    through the slots' own hand-over.
*/
class BinauralRenderer
{
public:
    BinauralRenderer();

    /** Loads the ITD model and the HRTF file for the rate (in the background) and sizes the
        delay line to one second; the next block takes the pending delays without a fade. The
        same rate and block size again do nothing.
        [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Reads channel 0 of input, writes both channels of output (n <= blockSize). [audio thread] */
    void process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept;

    /** Stores the position; once prepared, looks it up and hands the result over when it moved
        past the thresholds or when forced. [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force);

    /** A forced update for the stored position. [updating thread] */
    void forceUpdate();

    /** Stores the file; once prepared, loads it in the background and updates the position
        when it has loaded. [updating thread] */
    void setHrtfFile (const juce::File& path);

    /** Passes a new impulse-response cross-fade time to both convolutions; the first call
        always does, an unchanged value later does nothing. [updating thread] */
    void setCrossfadeDuration (double seconds);

    /** Clears the convolutions; the next block takes the pending delays without a fade. The
        delay line keeps its samples. [resetting thread, never during process] */
    void reset();

    /** Fills the ear directions for a position (acoustic parallax): per ear the direction in
        which it sees the source, moved onto the HRTF measurement sphere and expressed from the
        head centre. [updating thread] */
    void computeEarDirections (const SourcePosition& p);

    //==============================================================================
    // Written by the processor's change handlers; an update (which the handlers force after
    // each change) hands them to the audio thread together with the delays.
    std::atomic<bool> bypassItd { false };
    std::atomic<bool> useItdModel { false };
    std::atomic<bool> bypassHrir { true };
    std::atomic<bool> parallaxEnabled { false };

    //==============================================================================
    SourcePosition getPosition() const;
    SourcePosition getLastPosition() const;
    std::array<SourcePosition, 2> getEarDirections() const;
    juce::File getHrtfPath() const;
    std::optional<double> getCrossfadeDuration() const;

    /** How many updates went past the threshold test (passed or forced). */
    int getAppliedUpdateCount() const noexcept { return appliedUpdates.load(); }

    /** The convolution of one ear (0 left, 1 right), for tests and hosts. */
    ConvolutionSlot& getSlot (int ear) noexcept { return convolutionSlots[(size_t) ear]; }

    /** 0.1 degree and 1 cm, in single precision. */
    static constexpr PositionThresholds thresholds { 0.0017453293548896909f, 0.01f };

    /** The source distance a data set without positions is taken to be measured at, metres. */
    static constexpr float defaultMeasurementRadius = 1.95f;

private:
    /** What one update hands to the audio thread. */
    struct DelaySet
    {
        float fileDelays[2] { 0.0f, 0.0f };   // samples, from the head-centre lookup
        float modelDelays[2] { 0.0f, 0.0f };  // samples, from the ITD model
        bool bypassItd = false;
        bool useItdModel = false;
        bool bypassHrir = true;
        juce::uint32 update = 0;              // a new number marks delays still to be faded to

        float delayFor (int ear) const noexcept { return useItdModel ? modelDelays[ear] : fileDelays[ear]; }
    };

    void lookUpAndHandOver();
    void getEarFilters (juce::AudioBuffer<float> (&irs)[2]);
    void renderDelayed (float delay, float* out, int n) noexcept;

    // Declared first, so that they outlive the data sets whose load callbacks use them.
    mutable juce::CriticalSection updateLock;  // serialises the updating threads
    PreparedFormat format;
    std::optional<double> crossfadeDuration;
    PositionGate gate { thresholds };
    std::array<SourcePosition, 2> earDirections;
    juce::File hrtfPath;
    DelaySet staged;                           // the updating side's newest set
    std::atomic<int> appliedUpdates { 0 };

    // The hand-over: the newest set, copied in and out under the spin lock.
    juce::SpinLock handOverLock;
    DelaySet published;

    // Audio side.
    DelaySet pending;                          // the newest set the audio thread has taken
    DelaySet current;                          // the delays the last block ended with
    std::atomic<bool> delaysInitialised { true };
    juce::AudioBuffer<float> crossfadeBuffer;
    CircularBuffer delayLine;

    std::array<ConvolutionSlot, 2> convolutionSlots;

public:
    /** Delays from the head-size model; a finished model load forces a position update. */
    ItdModel itdModel { [this] (int) { forceUpdate(); } };

    /** The HRTF data set. */
    SofaHandler sofaHandler;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (BinauralRenderer)
};
