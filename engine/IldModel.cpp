#include "IldModel.h"

void IldModel::prepare (double newSampleRate, int newBlockSize)
{
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void IldModel::process (juce::AudioBuffer<float>&) {}

void IldModel::updatePosition (double azimuth, double elevation, double distance)
{
    lookupPosition = { azimuth, elevation, distance };
}

void IldModel::reset() {}
