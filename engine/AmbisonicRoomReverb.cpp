#include "AmbisonicRoomReverb.h"

#include "ResourceFiles.h"

AmbisonicRoomReverb::AmbisonicRoomReverb()
{
    // The third room of the list is the one the plug-in starts with.
    const auto rooms = getRoomFileList();
    if (rooms.size() > 2)
        roomPath = rooms[2];
}

void AmbisonicRoomReverb::prepare (double newSampleRate, int newBlockSize)
{
    {
        const juce::ScopedLock sl (updateLock);

        if (! format.changeTo (newSampleRate, newBlockSize))
            return;
    }

    setRoomFile (getRoomPath());
}

void AmbisonicRoomReverb::setRoomFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    roomPath = path;
}

void AmbisonicRoomReverb::updatePosition (double azimuth, double elevation, double distance, bool force)
{
    const juce::ScopedLock sl (updateLock);

    if (! gate.admit ({ azimuth, elevation, distance }, force, format.isPrepared()))
        return;

    ++appliedUpdates;
}

void AmbisonicRoomReverb::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        output.clear (ch, 0, n);
}

void AmbisonicRoomReverb::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);

    if (crossfadeDuration.has_value() && *crossfadeDuration == seconds)
        return;

    crossfadeDuration = seconds;
}

void AmbisonicRoomReverb::reset() {}

SourcePosition AmbisonicRoomReverb::getPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return gate.position;
}

SourcePosition AmbisonicRoomReverb::getLastPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return gate.last;
}

juce::File AmbisonicRoomReverb::getRoomPath() const
{
    const juce::ScopedLock sl (updateLock);
    return roomPath;
}

std::optional<double> AmbisonicRoomReverb::getCrossfadeDuration() const
{
    const juce::ScopedLock sl (updateLock);
    return crossfadeDuration;
}
