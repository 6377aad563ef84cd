#include "BinauralRenderer.h"

#include "ResourceFiles.h"

BinauralRenderer::BinauralRenderer()
{
    // The second file of the list is the set the plug-in starts with.
    const auto files = getHrtfFileList();
    if (files.size() >= 2)
        hrtfPath = files[1];
}

void BinauralRenderer::prepare (double newSampleRate, int newBlockSize)
{
    {
        const juce::ScopedLock sl (updateLock);

        if (! format.changeTo (newSampleRate, newBlockSize))
            return;
    }

    setHrtfFile (getHrtfPath());
}

void BinauralRenderer::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    for (int ear = 0; ear < juce::jmin (2, output.getNumChannels()); ++ear)
        output.copyFrom (ear, 0, input, 0, 0, n);

    delayCommitted.store (true);
}

void BinauralRenderer::updatePosition (double azimuth, double elevation, double distance, bool force)
{
    const juce::ScopedLock sl (updateLock);

    if (! gate.admit ({ azimuth, elevation, distance }, force, format.isPrepared()))
        return;

    ++appliedUpdates;
    delayCommitted.store (false);
}

void BinauralRenderer::forceUpdate()
{
    const auto p = getPosition();
    updatePosition (p.azimuth, p.elevation, p.distance, true);
}

void BinauralRenderer::setHrtfFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    hrtfPath = path;
}

void BinauralRenderer::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);

    if (crossfadeDuration.has_value() && *crossfadeDuration == seconds)
        return;

    crossfadeDuration = seconds;
}

void BinauralRenderer::reset() {}

SourcePosition BinauralRenderer::getPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return gate.position;
}

SourcePosition BinauralRenderer::getLastPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return gate.last;
}

juce::File BinauralRenderer::getHrtfPath() const
{
    const juce::ScopedLock sl (updateLock);
    return hrtfPath;
}

std::optional<double> BinauralRenderer::getCrossfadeDuration() const
{
    const juce::ScopedLock sl (updateLock);
    return crossfadeDuration;
}
