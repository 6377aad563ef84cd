#include "BinauralRenderer.h"

#include <cmath>

#include "ResourceFiles.h"

namespace
{
    /** Single-precision 2 pi: a circumference in metres over it is the head radius. */
    constexpr float twoPi = 6.2831855f;

    juce::AudioBuffer<float> copyOf (const float* samples, int length)
    {
        juce::AudioBuffer<float> ir (1, juce::jmax (1, length));
        ir.clear();

        if (samples != nullptr && length > 0)
            ir.copyFrom (0, 0, samples, length);

        return ir;
    }
}

BinauralRenderer::BinauralRenderer()
{
    // The second file of the list until the "HRTF ID" handler chooses one.
    const auto files = getHrtfFileList();
    if (files.size() >= 2)
        hrtfPath = files[1];
}

//==============================================================================
void BinauralRenderer::prepare (double newSampleRate, int newBlockSize)
{
    {
        const juce::ScopedLock sl (updateLock);

        if (! format.changeTo (newSampleRate, newBlockSize))
            return;

        // Delays are samples at the rate: the next update recomputes them even where the
        // source has not moved.
        gate.dirty = true;
    }

    crossfadeBuffer.setSize (2, juce::jmax (1, newBlockSize));
    crossfadeBuffer.clear();

    // The delay line starts silent, so no delay has been heard yet that the first block could
    // fade from: it takes the pending delays at once, as after a reset. Hosts that reset before
    // their first block (Unity does) and hosts that do not then render the same first block.
    delaysInitialised = false;

    sofaHandler.loaderThread.sampleRate = newSampleRate;
    itdModel.prepare (newSampleRate);
    setHrtfFile (getHrtfPath());

    // The delay line holds one second.
    delayLine.prepare (newBlockSize);
    delayLine.ensureSize ((int) newSampleRate);

    for (auto& slot : convolutionSlots)
        slot.prepare (newSampleRate, newBlockSize);
}

void BinauralRenderer::setHrtfFile (const juce::File& path)
{
    const juce::ScopedLock sl (updateLock);
    hrtfPath = path;

    if (format.isPrepared())
        sofaHandler.loadSofa (path.getFullPathName(), [this] (int) { forceUpdate(); });
}

void BinauralRenderer::setCrossfadeDuration (double seconds)
{
    const juce::ScopedLock sl (updateLock);
    setCrossfadeDurationOfSlots (convolutionSlots, crossfadeDuration, seconds);
}

void BinauralRenderer::reset()
{
    for (auto& slot : convolutionSlots)
        slot.reset();

    delaysInitialised = false;
}

//==============================================================================
void BinauralRenderer::updatePosition (double azimuth, double elevation, double distance, bool force)
{
    const juce::ScopedLock sl (updateLock);

    if (! gate.admit ({ azimuth, elevation, distance }, force, format.isPrepared()))
        return;

    ++appliedUpdates;
    lookUpAndHandOver();
}

void BinauralRenderer::forceUpdate()
{
    const auto p = getPosition();
    updatePosition (p.azimuth, p.elevation, p.distance, true);
}

void BinauralRenderer::lookUpAndHandOver()
{
    const auto& p = gate.position;
    const auto noItd = bypassItd.load();
    const auto noHrir = bypassHrir.load();
    const auto withModel = useItdModel.load();
    const auto parallax = parallaxEnabled.load() && ! (noItd && noHrir);

    // The file delays always come from the head-centre lookup, also with parallax.
    const auto filter = sofaHandler.getFilter (p.azimuth, p.elevation, p.distance);
    staged.fileDelays[0] = filter.delayLeft;
    staged.fileDelays[1] = filter.delayRight;

    // Until an HRTF set has loaded, the data set answers with a unit impulse: the direct path
    // stays silent instead, as it would pass the source on louder than its HRIRs may.
    const auto haveHrirs = ! noHrir && sofaHandler.hasData();

    // The data set rewrites its arrays at the next lookup: the slots get copies of their own.
    juce::AudioBuffer<float> irs[2];

    if (! noHrir)
    {
        irs[0] = copyOf (haveHrirs ? filter.irLeft : nullptr, filter.filterLength);
        irs[1] = copyOf (haveHrirs ? filter.irRight : nullptr, filter.filterLength);
    }

    if (parallax)
    {
        computeEarDirections (p);

        if (haveHrirs)
            getEarFilters (irs);
    }

    if (! noHrir)
    {
        convolutionSlots[0].setImpulseResponse (std::move (irs[0]));
        convolutionSlots[1].setImpulseResponse (std::move (irs[1]));
    }

    if (! noItd && withModel)
    {
        if (parallax)
        {
            float left[2], right[2];
            itdModel.computeDelays (earDirections[0].azimuth, earDirections[0].elevation, earDirections[0].distance, left);
            itdModel.computeDelays (earDirections[1].azimuth, earDirections[1].elevation, earDirections[1].distance, right);
            staged.modelDelays[0] = left[0];
            staged.modelDelays[1] = right[1];
        }
        else
        {
            itdModel.computeDelays (p.azimuth, p.elevation, p.distance, staged.modelDelays);
        }
    }

    staged.bypassItd = noItd;
    staged.useItdModel = withModel;
    staged.bypassHrir = noHrir;
    ++staged.update;

    const juce::SpinLock::ScopedLockType handOver (handOverLock);
    published = staged;
}

void BinauralRenderer::computeEarDirections (const SourcePosition& p)
{
    const auto az = (float) p.azimuth;
    const auto el = (float) p.elevation;
    const auto d = p.distance;

    // Head-centred axes: x ahead, y to the right, z up.
    const auto x = (double) std::cos (az) * ((double) std::cos (el) * d);
    const auto y = (double) std::sin (az) * ((double) std::cos (el) * d);
    const auto z = (double) std::sin (el) * d;

    const auto headRadius = itdModel.headCircumference.load() / 1000.0f / twoPi;

    auto measurementRadius = sofaHandler.getMeasurementRadius();
    if (! (measurementRadius > 0.0f))
        measurementRadius = defaultMeasurementRadius;

    const auto r = (double) measurementRadius;

    for (int ear = 0; ear < 2; ++ear)
    {
        const auto e = (double) (ear == 0 ? -headRadius : headRadius);
        const auto dy = y - e;
        const auto rho = std::sqrt (dy * dy + x * x + z * z);

        // A source at the ear has no direction from it; it is heard from where the head
        // centre sees it.
        if (! (rho > 0.0) || ! std::isfinite (rho))
        {
            earDirections[(size_t) ear] = { p.azimuth, p.elevation, r };
            continue;
        }

        const auto elE = (float) std::asin (juce::jlimit (-1.0, 1.0, z / rho));
        const auto azE = (float) std::atan2 (dy, x);

        const auto X = (double) std::cos (azE) * ((double) std::cos (elE) * r);
        const auto Y = (double) std::sin (azE) * ((double) std::cos (elE) * r) + e;
        const auto Z = (double) std::sin (elE) * r;
        const auto rho2 = std::sqrt (Y * Y + X * X + Z * Z);

        if (! (rho2 > 0.0) || ! std::isfinite (rho2))
            earDirections[(size_t) ear] = { p.azimuth, p.elevation, r };
        else
            earDirections[(size_t) ear] = { std::atan2 (Y, X), std::asin (juce::jlimit (-1.0, 1.0, Z / rho2)), rho2 };
    }
}

void BinauralRenderer::getEarFilters (juce::AudioBuffer<float> (&irs)[2])
{
    // Each ear keeps its own response from the lookup for the direction in which it sees the
    // source, copied out before the next lookup rewrites it.
    for (int ear = 0; ear < 2; ++ear)
    {
        const auto& dir = earDirections[(size_t) ear];
        const auto filter = sofaHandler.getFilter (dir.azimuth, dir.elevation, dir.distance);
        irs[ear] = copyOf (ear == 0 ? filter.irLeft : filter.irRight, filter.filterLength);
    }
}

//==============================================================================
void BinauralRenderer::renderDelayed (float delay, float* out, int n) noexcept
{
    // A delay the ring cannot hold (or no number) is held at its nearest possible value.
    const auto maxDelay = (float) juce::jmax (0, delayLine.getSize() - n - 1);
    delay = std::isfinite (delay) ? juce::jlimit (0.0f, maxDelay, delay) : 0.0f;

    const auto lower = std::floor (delay);
    const auto frac = delay - lower;

    delayLine.readDelayed (delayLine.tapCeil, (int) std::ceil (delay), n);
    delayLine.readDelayed (delayLine.tapFloor, (int) lower, n);

    // An integer delay has frac 0: both taps are the same samples, passed on exactly.
    juce::FloatVectorOperations::copyWithMultiply (out, delayLine.tapFloor.getReadPointer (0), 1.0f - frac, n);
    juce::FloatVectorOperations::addWithMultiply (out, delayLine.tapCeil.getReadPointer (0), frac, n);
}

void BinauralRenderer::process (const juce::AudioBuffer<float>& input, juce::AudioBuffer<float>& output) noexcept
{
    const auto n = juce::jmin (input.getNumSamples(), output.getNumSamples(), crossfadeBuffer.getNumSamples());
    output.clear();

    if (n <= 0 || delayLine.getSize() == 0 || input.getNumChannels() < 1)
        return;

    {
        const juce::SpinLock::ScopedTryLockType handOver (handOverLock);

        if (handOver.isLocked())
            pending = published;
    }

    if (! delaysInitialised.load())
    {
        current = pending;
        delaysInitialised = true;
    }

    const auto fadeToPending = pending.update != current.update;

    delayLine.write (input, n);

    for (int ear = 0; ear < juce::jmin (2, output.getNumChannels()); ++ear)
    {
        auto* out = output.getWritePointer (ear);

        if (pending.bypassItd)
        {
            juce::FloatVectorOperations::copy (out, input.getReadPointer (0), n);
        }
        else
        {
            // The block starts on the delay the last one ended with, whichever source it came from.
            renderDelayed (current.delayFor (ear), out, n);

            // An unchanged delay needs no fade, whose two equal taps would only add rounding.
            if (fadeToPending && pending.delayFor (ear) != current.delayFor (ear))
            {
                auto* next = crossfadeBuffer.getWritePointer (ear);
                renderDelayed (pending.delayFor (ear), next, n);

                // Running single-precision weights: sample k gets 1 - k/n and k/n.
                const auto step = 1.0f / (float) n;
                auto oldGain = 1.0f, newGain = 0.0f;

                for (int k = 0; k < n; ++k)
                {
                    out[k] = out[k] * oldGain + next[k] * newGain;
                    oldGain -= step;
                    newGain += step;
                }
            }
        }

        if (! pending.bypassHrir)
            convolutionSlots[(size_t) ear].process (juce::dsp::AudioBlock<float> (output).getSingleChannelBlock ((size_t) ear).getSubBlock (0, (size_t) n));
    }

    // Committed also under bypassItd, where no fade ran.
    current = pending;
    delayLine.advance (n);
}

//==============================================================================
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

std::array<SourcePosition, 2> BinauralRenderer::getEarDirections() const
{
    const juce::ScopedLock sl (updateLock);
    return earDirections;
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
