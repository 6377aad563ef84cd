#include "IldModel.h"

void IldModel::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (updateLock);
    sampleRate = newSampleRate;
    blockSize = newBlockSize;
}

void IldModel::process (juce::AudioBuffer<float>&) {}

void IldModel::updatePosition (double azimuth, double elevation, double distance)
{
    const juce::ScopedLock sl (updateLock);
    lookupPosition = { azimuth, elevation, distance };
    ++updates;
}

void IldModel::reset() {}

SourcePosition IldModel::getLookupPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return lookupPosition;
}
