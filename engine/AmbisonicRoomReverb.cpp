#include "AmbisonicRoomReverb.h"

void AmbisonicRoomReverb::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void AmbisonicRoomReverb::setRoomFile (const juce::File& path)
{
    roomPath = path;
}

void AmbisonicRoomReverb::updatePosition (double azimuth, double elevation, double distance, bool)
{
    position = { azimuth, elevation, distance };
}

void AmbisonicRoomReverb::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());
    const auto channels = juce::jmin (numChannels.load (std::memory_order_relaxed), output.getNumChannels());

    for (int ch = 0; ch < channels; ++ch)
        output.clear (ch, 0, n);
}

void AmbisonicRoomReverb::setCrossfadeDuration (double) {}

void AmbisonicRoomReverb::reset() {}
