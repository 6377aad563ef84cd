#pragma once

#include <array>
#include <atomic>

#include <juce_audio_basics/juce_audio_basics.h>

/** Three-band gain of the binaural reverb, applied in place to both ears:
    lowGain x LP500 (x) + medGain x LP2000 (HP500 (x)) + highGain x HP2000 (x), with the
    framework's second-order Butterworth sections (Q = 1 / sqrt 2).

    The bands do not sum flat near the crossovers; only DC passes unchanged with all gains at 1.
    The filters keep their state across prepare and across the processor's reset, so a host's
    stop and restart continues the reverb's tail where it was. There is no reset.
*/
class ReverbEqualiser
{
public:
    ReverbEqualiser() = default;

    /** Sets the coefficients (keeping the filters' states); the same rate and block size do
        nothing. [preparing thread] */
    void prepare (double newSampleRate, int newBlockSize);

    /** Channels 0 and 1, in place; channels above 1 are not touched. Blocks up to the prepared
        size. [audio thread] */
    void process (juce::AudioBuffer<float>& buffer);

    /** Linear band gains, written by the parameter handlers; they act from the next block. A gain
        of exactly 1 costs no multiplication. [any thread] */
    std::atomic<float> lowGain { 1.0f }, medGain { 1.0f }, highGain { 1.0f };

    /** Crossover frequencies between the low, middle and high bands: the studio monitoring
        convention of separate low (below the room's Schroeder region), presence and air bands. */
    static constexpr double lowCrossover = 500.0;
    static constexpr double highCrossover = 2000.0;

private:
    void processEar (juce::AudioBuffer<float>& buffer, int ear, int n);

    // Index = ear (0 left, 1 right).
    std::array<juce::IIRFilter, 2> lowCrossoverLowPass, lowCrossoverHighPass, highCrossoverLowPass, highCrossoverHighPass;

    double sampleRate = 0.0;
    juce::AudioBuffer<float> bandBuffer;   // the low band, then the middle band
    juce::AudioBuffer<float> inputBuffer;  // the ear's input, then the high band

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ReverbEqualiser)
};
