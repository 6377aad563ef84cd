#include "ReverbEqualiser.h"

void ReverbEqualiser::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void ReverbEqualiser::process (juce::AudioBuffer<float>&) {}
