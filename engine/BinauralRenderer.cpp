#include "BinauralRenderer.h"

void BinauralRenderer::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void BinauralRenderer::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    for (int ear = 0; ear < juce::jmin (2, output.getNumChannels()); ++ear)
        output.copyFrom (ear, 0, input, 0, 0, n);
}

void BinauralRenderer::updatePosition (double azimuth, double elevation, double distance, bool)
{
    position = { azimuth, elevation, distance };
}

void BinauralRenderer::setHrtfFile (const juce::File& path)
{
    hrtfPath = path;
}

void BinauralRenderer::setCrossfadeDuration (double) {}

void BinauralRenderer::reset() {}
