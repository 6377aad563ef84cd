#include "AmbisonicRoomReverb.h"

#include <algorithm>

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
    const juce::ScopedLock sl (updateLock);

    if (! format.changeTo (newSampleRate, newBlockSize))
        return;

    sofaHandler.loaderThread.sampleRate = newSampleRate;
    setRoomFile (roomPath);
    headTransforms.prepare (newBlockSize);

    for (auto& slot : convolutionSlots)
        slot.prepare (newSampleRate, newBlockSize);
}

void AmbisonicRoomReverb::setRoomFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    roomPath = path;

    if (! format.isPrepared())
        return;

    // The new room replaces the old responses at the latest position, whatever its movement.
    sofaHandler.loadSofa (path.getFullPathName(), [this] (int)
    {
        const auto p = getPosition();
        updatePosition (p.azimuth, p.elevation, p.distance, true);
    });
}

void AmbisonicRoomReverb::updatePosition (double azimuth, double elevation, double distance, bool force)
{
    const juce::ScopedLock sl (updateLock);

    if (! gate.admit ({ azimuth, elevation, distance }, force, format.isPrepared()))
        return;

    ++appliedUpdates;
    handOverLocked();
}

void AmbisonicRoomReverb::handOverLocked()
{
    const auto& p = gate.position;
    const auto active = juce::jlimit (0, maxChannels, numChannels.load());
    const auto filter = sofaHandler.getLeftChannels (p.azimuth, p.elevation, p.distance, active, maxChannels);

    // Before a room has loaded the handler answers with a single-sample impulse: N is 0, and the
    // convolutions get empty (silent) responses. Each slot gets a copy of its own, moved in:
    // the handler rewrites its answer at the next lookup.
    const auto perChannel = filter.filterLength / maxChannels;

    for (int k = 0; k < active; ++k)
    {
        const auto* samples = filter.irLeft + k * perChannel;
        auto& last = handedOver[(size_t) k];

        // A channel that has its response already keeps playing it: a new convolver would
        // start without the input heard so far, and its fade would cut that input's reverb
        // short. Forced updates ("Reverb Order", a load) hand the same responses over again.
        if (last.getNumSamples() == perChannel && (perChannel == 0 || std::equal (samples, samples + perChannel, last.getReadPointer (0))))
            continue;

        last.setSize (1, perChannel, false, false, true);

        if (perChannel > 0)
            last.copyFrom (0, 0, samples, perChannel);

        convolutionSlots[(size_t) k].setImpulseResponse (juce::AudioBuffer<float> (last));
    }
}

void AmbisonicRoomReverb::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());
    const auto requested = numChannels.load (std::memory_order_relaxed);
    const auto active = juce::jmin (output.getNumChannels(), droppedChannels.update (requested, crossfadeSamples (convolutionSlots[0])));
    jassert (requested <= output.getNumChannels());

    // Zeroed through the write pointers: the buffer's own clear skips a view it thinks is clear.
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (output.getWritePointer (ch), n);

    if (input.getNumChannels() == 0)
    {
        droppedChannels.update (numChannels.load (std::memory_order_relaxed), 0);
        return;
    }

    // Each channel is convolved in its own output channel, so no block-sized scratch is needed.
    for (int k = 0; k < active; ++k)
    {
        auto* channel = output.getWritePointer (k);
        juce::FloatVectorOperations::copy (channel, input.getReadPointer (0), n);
        convolutionSlots[(size_t) k].process (juce::dsp::AudioBlock<float> (&channel, 1, (size_t) n), &headTransforms);
        droppedChannels.apply (k, channel, 0, n);
    }

    droppedChannels.advance (n);
}

void AmbisonicRoomReverb::setNumChannels (int channels)
{
    const juce::ScopedLock sl (updateLock);
    channels = juce::jlimit (0, maxChannels, channels);

    // Restarted before the audio thread may run them.
    for (auto k = numChannels.load(); k < channels; ++k)
        convolutionSlots[(size_t) k].restart();

    numChannels = channels;
}

void AmbisonicRoomReverb::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);
    setCrossfadeDurationOfSlots (convolutionSlots, crossfadeDuration, seconds);
}

void AmbisonicRoomReverb::reset() noexcept
{
    for (auto& slot : convolutionSlots)
        slot.reset();
}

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
