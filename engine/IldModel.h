#pragma once

#include <array>
#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include "PositionThresholds.h"
#include "SofaHandler.h"
#include "SourcePosition.h"

/** Near-field interaural level filters on the two ear signals.

    Per ear a cascade of two biquad sections, whose coefficients come from a model file made
    for the host's rate ("zentrova_ild_model_48000.sofa" beside "zentrova_ild_model.sofa" at
    48 kHz): each measurement's response holds, per receiver, section 0 and then section 1 as
    (b0, b1, b2, a1, a2), divided by a0. Lookups are made at elevation 0 with the lateral angle
    as azimuth: front and back fold together, and elevation scales the angle by its cosine.
    A new lookup cross-fades from the old to the new filters over one block.

    Threads: position updates come from the updating threads (the message thread, the host's
    threads that set parameters, the model's own load callback), serialised by a lock that the
    audio thread never takes. A finished lookup reaches the audio thread as one complete set of
    coefficients through a triple buffer: the audio thread never waits on an update, only on a
    filter's own short lock while reset or the first commit writes that filter.

    Model files whose responses hold fewer than 10 values per receiver, or a coefficient that is
    not finite, or a section with a pole on or outside the unit circle, are refused when they
    load, as a file that cannot be opened is: the model keeps what it had.
*/
class IldModel
{
public:
    /** Uses "zentrova_ild_model.sofa" in the resource folder. [message thread] */
    IldModel();

    /** The same with another base name of the model files, for tools and tests. [message thread] */
    explicit IldModel (const juce::File& modelPath);

    ~IldModel();

    /** Sizes the cross-fade buffer; a new rate loads that rate's model file, the same rate
        again loads nothing. A rate without a model file says so in the log and leaves the audio
        unfiltered. [preparing thread, while no block is processed] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Two channels, in place, at most the prepared block size. Passes the audio unchanged
        while no coefficients have been committed. [audio thread] */
    void process (juce::AudioBuffer<float>& buffer);

    /** Azimuth and elevation in radians, distance in metres. Looks the filters up when the
        lateral angle or the distance moved past 1 degree or 0.01 m, or when forced (the way
        the data set answers changed). [updating thread] */
    void updatePosition (double azimuth, double elevation, double distance, bool force = false);

    /** Clears the filters' states; they go on with the newest coefficients (a set staged for
        the next block is taken at once, with no fade). [preparing thread, while no block is
        processed] */
    void reset();

    /** The model file for a rate: "_" and the rate's digits before the extension. A rate that
        is not a whole number within SofaLimits' host rates has none: an empty file. */
    static juce::File modelFileFor (const juce::File& modelPath, double sampleRate);

    /** Whether a loaded data set can be used: at least 10 values per receiver, all finite, and
        every section stable. [any thread] */
    static bool isUsableModel (const MYSOFA_EASY& dataSet);

    /** The lateral angle (radians), elevation (0) and distance of the latest update. [any thread] */
    SourcePosition getLookupPosition() const;

    /** How many position updates reached the model. [any thread] */
    int getUpdateCount() const noexcept { return updates.load(); }

    /** Whether the filters have coefficients and shape the audio. [any thread] */
    bool isActive() const noexcept { return active.load(); }

    // 1 degree in single precision, and 1 cm.
    static constexpr PositionThresholds thresholds { 0.01745329238474369f, 0.01f };

    static constexpr int coefficientsPerSection = 5;
    static constexpr int numSections = 2;

    /** The model data set. Owners set interpolationOff. */
    SofaHandler sofaHandler;

    const juce::File modelPath;

private:
    static constexpr int numFilters = 2 * numSections; // index 2 x section + ear, ear 0 left

    /** The coefficients of one lookup, for all four filters. */
    using CoefficientSet = std::array<juce::IIRCoefficients, numFilters>;

    /** Loads the model of the current rate; false, and logged, when there is none. */
    bool loadForSampleRate (const juce::File& path);
    /** Clears the filters and drops their coefficients: the audio passes unfiltered until an
        update passes the thresholds, which then commits at once. [under updateLock, while no
        block is processed] */
    void stopFiltering();
    void publish (const CoefficientSet& set);
    bool takeNewSet() noexcept;
    void commitCoefficients() noexcept;

    // The updating threads' side.
    mutable juce::CriticalSection updateLock;
    double sampleRate = 0.0;
    bool modelForRate = false; // the rate has a model file
    PositionGate gate { thresholds };
    std::atomic<int> updates { 0 };

    // Coefficient hand-over, a triple buffer: the updating side fills writeSlot and swaps it
    // with the shared slot, flagged as new; the audio thread swaps readSlot with the shared slot
    // when it is flagged. Each side only ever touches its own slot.
    std::array<CoefficientSet, 3> sets {};
    int writeSlot = 0;
    int readSlot = 1;
    std::atomic<int> sharedSlot { 2 };
    static constexpr int newSetFlag = 4, slotMask = 3;

    // The audio thread's side.
    juce::IIRFilter currentFilters[numFilters];
    juce::IIRFilter nextFilters[numFilters];
    juce::AudioBuffer<float> workBuffer;
    std::atomic<bool> active { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (IldModel)
};
