#include "AmbisonicBinauralDecoder.h"

void AmbisonicBinauralDecoder::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void AmbisonicBinauralDecoder::setHrtfFile (const juce::File& path)
{
    hrtfPath = path;
}

void AmbisonicBinauralDecoder::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    for (int ear = 0; ear < juce::jmin (2, output.getNumChannels()); ++ear)
        output.clear (ear, 0, n);
}

void AmbisonicBinauralDecoder::setCrossfadeDuration (double) {}

void AmbisonicBinauralDecoder::buildDecoderFilters() {}

void AmbisonicBinauralDecoder::reset() {}
