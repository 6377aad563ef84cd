/*
 * Splits each of the two ears into low, middle and high bands with crossover filters, scales each
 * band by its gain and sums them back into the buffer in place. prepare sets the coefficients and
 * sizes two one-channel scratch buffers, so it must run before process. processEar then builds the
 * low band in bandBuffer and writes it out, builds the middle band there and adds it, and finally
 * high-passes its copy of the input and adds that.
 */
#include "ReverbEqualiser.h"

namespace
{
    void scale (juce::AudioBuffer<float>& band, int n, float gain) noexcept
    {
        if (gain != 1.0f)
            band.applyGain (0, 0, n, gain);
    }
}

void ReverbEqualiser::prepare (double newSampleRate, int newBlockSize)
{
    // An unchanged format returns early, leaving coefficients and filter states as they are.
    if (newSampleRate == sampleRate && newBlockSize == bandBuffer.getNumSamples())
        return;

    sampleRate = newSampleRate;

    if (bandBuffer.getNumSamples() != newBlockSize || bandBuffer.getNumChannels() != 1)
        bandBuffer.setSize (1, newBlockSize);

    if (inputBuffer.getNumSamples() != newBlockSize || inputBuffer.getNumChannels() != 1)
        inputBuffer.setSize (1, newBlockSize);

    for (size_t ear = 0; ear < 2; ++ear)
    {
        lowCrossoverLowPass[ear].setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, lowCrossover));
        highCrossoverHighPass[ear].setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, highCrossover));
        lowCrossoverHighPass[ear].setCoefficients (juce::IIRCoefficients::makeHighPass (sampleRate, lowCrossover));
        highCrossoverLowPass[ear].setCoefficients (juce::IIRCoefficients::makeLowPass (sampleRate, highCrossover));
    }
}

void ReverbEqualiser::process (juce::AudioBuffer<float>& buffer)
{
    // A block longer than the scratch buffers is cut to their size, so only its first n samples
    // are equalised.
    const auto n = juce::jmin (buffer.getNumSamples(), bandBuffer.getNumSamples());
    jassert (n == buffer.getNumSamples() && buffer.getNumChannels() >= 2);

    for (int ear = 0; ear < juce::jmin (2, buffer.getNumChannels()); ++ear)
        processEar (buffer, ear, n);
}

void ReverbEqualiser::processEar (juce::AudioBuffer<float>& buffer, int ear, int n)
{
    const auto e = (size_t) ear;
    auto* band = bandBuffer.getWritePointer (0);
    auto* input = inputBuffer.getWritePointer (0);
    auto* out = buffer.getWritePointer (ear);

    // The copy is needed because out is overwritten by the low band before the middle and high
    // bands are taken from the original signal.
    juce::FloatVectorOperations::copy (input, out, n);

    // Low band.
    juce::FloatVectorOperations::copy (band, input, n);
    lowCrossoverLowPass[e].processSamples (band, n);
    scale (bandBuffer, n, lowGain.load (std::memory_order_relaxed));
    juce::FloatVectorOperations::copy (out, band, n);

    // Middle band.
    juce::FloatVectorOperations::copy (band, input, n);
    lowCrossoverHighPass[e].processSamples (band, n);
    highCrossoverLowPass[e].processSamples (band, n);
    scale (bandBuffer, n, medGain.load (std::memory_order_relaxed));
    juce::FloatVectorOperations::add (out, band, n);

    // High band.
    highCrossoverHighPass[e].processSamples (input, n);
    scale (inputBuffer, n, highGain.load (std::memory_order_relaxed));
    juce::FloatVectorOperations::add (out, input, n);
}
