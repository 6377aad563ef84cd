#pragma once

#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "core/PluginProcessor.h"

/** Renders a signal through a processor of this process, block by block on the calling thread
    (the message thread), with parameter changes at block boundaries.

    Offline, the flag set. settled: the way a careful host renders: before each block it runs the
    message loop until nothing the block depends on is on its way, so that the result does not
    depend on how fast the background threads ran. Otherwise as a host that bounces: no waiting
    between blocks, the first block right after preparation.
*/
struct TimedChange
{
    double seconds;        // applied before the first block that starts at or after it
    juce::String name;     // the parameter's name
    juce::String value;    // plain value
};

inline void setByName (PluginProcessor& processor, const juce::String& name, const juce::String& value)
{
    for (auto* p : processor.getParameters())
        if (p->getName (100) == name)
            return p->setValueNotifyingHost (p->getValueForText (value));

    jassertfalse;
}

inline juce::AudioBuffer<float> renderThroughProcessor (const juce::AudioBuffer<float>& input, double rate, int blockSize,
                                                        std::vector<TimedChange> changes, bool settled)
{
    PluginProcessor processor;

    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.setNonRealtime (true);

    auto applyDue = [&] (int start)
    {
        while (! changes.empty() && (double) start >= changes.front().seconds * rate)
        {
            setByName (processor, changes.front().name, changes.front().value);
            changes.erase (changes.begin());
        }
    };

    applyDue (0);
    processor.setPlayConfigDetails (2, 2, rate, blockSize);
    processor.prepareToPlay (rate, blockSize);

    auto settle = [&]
    {
        const auto start = juce::Time::getMillisecondCounter();

        while (settled && processor.isBackgroundWorkPending() && juce::Time::getMillisecondCounter() - start < 60000)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
    };

    const auto numSamples = input.getNumSamples();
    juce::AudioBuffer<float> output (2, numSamples);
    juce::AudioBuffer<float> block (2, blockSize);
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);
        applyDue (start);
        settle();

        for (int ch = 0; ch < 2; ++ch)
            view.copyFrom (ch, 0, input, juce::jmin (ch, input.getNumChannels() - 1), start, n);

        processor.processBlock (view, midi);

        for (int ch = 0; ch < 2; ++ch)
            output.copyFrom (ch, start, view, ch, 0, n);
    }

    return output;
}

inline float largestDifference (const juce::AudioBuffer<float>& a, const juce::AudioBuffer<float>& b)
{
    float largest = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < juce::jmin (a.getNumSamples(), b.getNumSamples()); ++i)
            largest = juce::jmax (largest, std::abs (a.getSample (ch, i) - b.getSample (ch, i)));

    return a.getNumSamples() == b.getNumSamples() ? largest : 1.0e9f;
}

/** A tone with a slow level change, so that every response shows in the output. */
inline juce::AudioBuffer<float> testTone (double rate, double seconds)
{
    juce::AudioBuffer<float> tone (1, (int) (rate * seconds));

    for (int i = 0; i < tone.getNumSamples(); ++i)
        tone.setSample (0, i, 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 440.0 * i / rate)
                                   * (0.6f + 0.4f * (float) std::sin (3.0 * i / rate)));

    return tone;
}

/** Pink noise (white noise through Paul Kellet's economy filter, -3 dB per octave within
    0.05 dB from 9 Hz up), at about amplitude RMS, from a fixed seed. */
inline juce::AudioBuffer<float> pinkNoise (double rate, double seconds, float amplitude)
{
    juce::AudioBuffer<float> samples (1, (int) (seconds * rate));
    juce::Random random (23);
    double b0 = 0.0, b1 = 0.0, b2 = 0.0;

    for (int i = 0; i < samples.getNumSamples(); ++i)
    {
        const auto white = random.nextDouble() * 2.0 - 1.0;
        b0 = 0.99765 * b0 + white * 0.0990460;
        b1 = 0.96300 * b1 + white * 0.2965164;
        b2 = 0.57000 * b2 + white * 1.0526913;
        samples.setSample (0, i, amplitude * (float) ((b0 + b1 + b2 + white * 0.1848) / 2.0));
    }

    return samples;
}
