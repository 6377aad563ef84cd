#include "AmbisonicBinauralDecoder.h"

#include <cmath>
#include <vector>

#include "ResourceFiles.h"

namespace
{
    /** Degrees to radians with pi in single precision, as every position of the engine is
        converted. */
    double toRadians (double degrees) noexcept
    {
        return degrees * (double) juce::MathConstants<float>::pi / 180.0;
    }

    /** A delay in samples as a whole-sample shift: truncated toward zero. A negative delay (or
        one that is not a number) cannot be realised by a causal filter and becomes 0; one
        beyond maxShift (a damaged file: head-related delays stay below a few milliseconds) is
        held there, so that no delay can make a filter too large to build. */
    int toShift (float delay, int maxShift) noexcept
    {
        if (! (delay > 0.0f))
            return 0;

        return delay >= (float) maxShift ? maxShift : (int) delay;
    }

    /** The longest shift a build accepts, in seconds. */
    constexpr double maxShiftSeconds = 0.1;

    /** One loudspeaker's share of the build, copied out of the handler before its next lookup. */
    struct SpeakerResponse
    {
        std::vector<float> ir[2];
        int shift[2] {};
        float gains[AmbisonicBinauralDecoder::maxChannels] {};
    };
}

AmbisonicBinauralDecoder::AmbisonicBinauralDecoder() :
    itdModel ([this] (int) { buildDecoderFilters(); })
{
    const auto files = getHrtfFileList();
    if (files.size() > 1)
        hrtfPath = files[1];
}

AmbisonicBinauralDecoder::AmbisonicBinauralDecoder (const juce::File& itdModelFile) :
    itdModel ([this] (int) { buildDecoderFilters(); }, itdModelFile)
{
    const auto files = getHrtfFileList();
    if (files.size() > 1)
        hrtfPath = files[1];
}

void AmbisonicBinauralDecoder::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (updateLock);

    if (! format.changeTo (newSampleRate, newBlockSize))
        return;

    // Sized before the audio thread may see the decoder prepared.
    if (workBuffer.getNumChannels() != 1 || workBuffer.getNumSamples() != newBlockSize)
        workBuffer.setSize (1, newBlockSize);

    sofaHandler.loaderThread.sampleRate = newSampleRate;
    itdModel.prepare (newSampleRate);
    setHrtfFile (hrtfPath);
    headTransforms.prepare (newBlockSize);

    for (auto& slot : convolutionSlots)
        slot.prepare (newSampleRate, newBlockSize);

    prepared = true;
    buildDecoderFilters();
}

void AmbisonicBinauralDecoder::setHrtfFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    hrtfPath = path;

    if (format.isPrepared())
        sofaHandler.loadSofa (path.getFullPathName(), [this] (int) { buildDecoderFilters(); });
}

int AmbisonicBinauralDecoder::delayReserveLocked()
{
    // The model's largest delay at the largest head, computed as the model scales its delays:
    // the scale in single precision, then the product and its ceiling in single precision.
    const auto maxModelDelay = itdModel.sofaHandler.getMaxDelay();
    const auto scale = (float) (format.sampleRate * (double) largestHeadDelayScale / 1000.0);
    const auto itdReserve = (int) std::ceil ((float) maxModelDelay * scale);
    const auto hrtfReserve = sofaHandler.getMaxDelay();

    return juce::jmin (juce::jmax (hrtfReserve, itdReserve), (int) (maxShiftSeconds * format.sampleRate));
}

void AmbisonicBinauralDecoder::buildDecoderFilters()
{
    const juce::ScopedLock sl (updateLock);
    ++buildRequests;

    if (! format.isPrepared() || ! itdModel.sofaHandler.hasData() || ! sofaHandler.hasData())
        return;

    // The front lookup takes newly loaded HRTF data over and gives the response length.
    const auto responseLength = sofaHandler.getFilter (0.0, 0.0, 1.0).filterLength;
    auto length = responseLength + delayReserveLocked() + 1;

    const auto modelDelays = useItdModel.load();
    std::vector<SpeakerResponse> speakers (numSpeakers);

    for (size_t s = 0; s < speakers.size(); ++s)
    {
        const auto azimuth = toRadians (virtualSpeakers[s].azimuth);
        const auto elevation = toRadians (virtualSpeakers[s].elevation);
        const auto distance = virtualSpeakers[s].distance;
        auto& speaker = speakers[s];

        const auto filter = sofaHandler.getFilter (azimuth, elevation, distance);
        speaker.ir[0].assign (filter.irLeft, filter.irLeft + filter.filterLength);
        speaker.ir[1].assign (filter.irRight, filter.irRight + filter.filterLength);

        float delays[2] = { filter.delayLeft, filter.delayRight };
        if (modelDelays)
            itdModel.computeDelays (azimuth, elevation, distance, delays);

        // A shift beyond the reserve (a model delay above the largest truncated one at a high
        // rate, or model data that changed since the reserve was read) lengthens the filters
        // rather than losing the response's end or shifting it less than asked.
        for (int ear = 0; ear < 2; ++ear)
        {
            speaker.shift[ear] = toShift (delays[ear], (int) (maxShiftSeconds * format.sampleRate));
            length = juce::jmax (length, speaker.shift[ear] + filter.filterLength);
        }

        sphericalHarmonics.setDirection (azimuth, elevation);
        for (int k = 0; k < maxChannels; ++k)
            speaker.gains[k] = sphericalHarmonics.getGain (k);
    }

    std::array<juce::AudioBuffer<float>, numFilters> filters;

    for (auto& f : filters)
    {
        f.setSize (1, length);
        f.clear();
    }

    // Plain sums in single precision, loudspeaker by loudspeaker.
    for (const auto& speaker : speakers)
        for (int k = 0; k < maxChannels; ++k)
            for (int ear = 0; ear < 2; ++ear)
            {
                const auto& ir = speaker.ir[ear];
                auto* out = filters[(size_t) (2 * k + ear)].getWritePointer (0) + speaker.shift[ear];
                const auto g = speaker.gains[k];

                for (size_t n = 0; n < ir.size(); ++n)
                    out[n] += g * ir[n];
            }

    for (int i = 0; i < numFilters; ++i)
        convolutionSlots[(size_t) i].setImpulseResponse (std::move (filters[(size_t) i]));

    filterLength = length;
    ++builds;
}

void AmbisonicBinauralDecoder::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples());

    // Zeroed through the write pointers: the buffer's own clear skips a view it thinks is clear.
    for (int ch = 0; ch < output.getNumChannels(); ++ch)
        juce::FloatVectorOperations::clear (output.getWritePointer (ch), n);

    if (! prepared.load (std::memory_order_acquire) || output.getNumChannels() < 2)
        return;

    const auto active = juce::jmin (input.getNumChannels(),
                                    droppedChannels.update (numChannels.load (std::memory_order_relaxed), crossfadeSamples (convolutionSlots[0])));
    const auto pieceLength = workBuffer.getNumSamples();
    if (pieceLength == 0)
        return;

    auto* work = workBuffer.getWritePointer (0);

    // Pieces of the prepared size keep a longer block within the scratch buffer.
    for (int start = 0; start < n; start += pieceLength)
    {
        const auto piece = juce::jmin (pieceLength, n - start);

        for (int k = 0; k < active; ++k)
            for (int ear = 0; ear < 2; ++ear)
            {
                juce::FloatVectorOperations::copy (work, input.getReadPointer (k, start), piece);
                convolutionSlots[(size_t) (2 * k + ear)].process (juce::dsp::AudioBlock<float> (&work, 1, (size_t) piece), &headTransforms);
                droppedChannels.apply (k, work, start, piece);
                juce::FloatVectorOperations::add (output.getWritePointer (ear, start), work, piece);
            }
    }

    droppedChannels.advance (n);
}

void AmbisonicBinauralDecoder::setNumChannels (int channels)
{
    const juce::ScopedLock sl (updateLock);
    channels = juce::jlimit (0, maxChannels, channels);

    // Restarted before the audio thread may run them.
    for (auto k = numChannels.load(); k < channels; ++k)
        for (int ear = 0; ear < 2; ++ear)
            convolutionSlots[(size_t) (2 * k + ear)].restart();

    numChannels = channels;
}

void AmbisonicBinauralDecoder::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);
    setCrossfadeDurationOfSlots (convolutionSlots, crossfadeDuration, seconds);
}

void AmbisonicBinauralDecoder::reset() noexcept
{
    for (auto& slot : convolutionSlots)
        slot.reset();
}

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
