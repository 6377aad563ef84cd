#include "AmbisonicBinauralDecoder.h"

#include "ResourceFiles.h"

AmbisonicBinauralDecoder::AmbisonicBinauralDecoder()
{
    const auto files = getHrtfFileList();
    if (files.size() > 1)
        hrtfPath = files[1];
}

void AmbisonicBinauralDecoder::prepare (double newSampleRate, int newBlockSize)
{
    {
        const juce::ScopedLock sl (updateLock);

        if (! format.changeTo (newSampleRate, newBlockSize))
            return;
    }

    setHrtfFile (getHrtfPath());
    buildDecoderFilters();
}

void AmbisonicBinauralDecoder::setHrtfFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    hrtfPath = path;
}

void AmbisonicBinauralDecoder::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output)
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    for (int ear = 0; ear < juce::jmin (2, output.getNumChannels()); ++ear)
        output.clear (ear, 0, n);
}

void AmbisonicBinauralDecoder::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);

    if (crossfadeDuration.has_value() && *crossfadeDuration == seconds)
        return;

    crossfadeDuration = seconds;
}

void AmbisonicBinauralDecoder::buildDecoderFilters()
{
    ++buildRequests;
}

void AmbisonicBinauralDecoder::reset() {}

juce::File AmbisonicBinauralDecoder::getHrtfPath() const
{
    const juce::ScopedLock sl (updateLock);
    return hrtfPath;
}

std::optional<double> AmbisonicBinauralDecoder::getCrossfadeDuration() const
{
    const juce::ScopedLock sl (updateLock);
    return crossfadeDuration;
}
