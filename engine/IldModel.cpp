#include "IldModel.h"

#include <cmath>

#include "ResourceFiles.h"
#include "WarningBox.h"

namespace
{
    // The folding works with pi and pi/2 rounded to single precision, so that an azimuth of
    // exactly 90 degrees as the parameters give it (a float) stays on the lateral axis.
    constexpr double pi = (double) juce::MathConstants<float>::pi;
    constexpr double halfPi = (double) juce::MathConstants<float>::halfPi;

    // Coarser than the loader's default: the model's grid is 5 degrees of lateral angle.
    constexpr float neighbourAngleStepDegrees = 5.0f;
    constexpr float neighbourRadiusStepMetres = 0.01f;

    constexpr int valuesPerReceiver = IldModel::numSections * IldModel::coefficientsPerSection;

    /** Both poles strictly inside the unit circle: the stability triangle of a second-order
        denominator 1 + a1 z^-1 + a2 z^-2, |a2| < 1 and |a1| < 1 + a2. */
    bool isStableSection (const float* c) noexcept
    {
        for (int i = 0; i < IldModel::coefficientsPerSection; ++i)
            if (! std::isfinite (c[i]))
                return false;

        const auto a1 = (double) c[3], a2 = (double) c[4];
        return std::abs (a2) < 1.0 && std::abs (a1) < 1.0 + a2;
    }

    juce::IIRCoefficients sectionCoefficients (const float* c) noexcept
    {
        juce::IIRCoefficients coefficients;

        for (int i = 0; i < IldModel::coefficientsPerSection; ++i)
            coefficients.coefficients[i] = c[i];

        return coefficients;
    }
}

//==============================================================================
IldModel::IldModel() : IldModel (getResourceFolder().getChildFile ("zentrova_ild_model.sofa")) {}

IldModel::IldModel (const juce::File& path) : modelPath (path)
{
    sofaHandler.loaderThread.setDataCheck ([] (const MYSOFA_EASY& dataSet)
    {
        return isUsableModel (dataSet) ? juce::String()
                                       : juce::String ("not an ILD model: each receiver needs 10 finite coefficients (two biquad sections) with stable poles");
    });
}

IldModel::~IldModel() = default;

juce::File IldModel::modelFileFor (const juce::File& path, double rate)
{
    // Models are made for the whole rates that hosts run at; no other rate has a file.
    if (! SofaLimits::isSupportedHostRate (rate) || rate != std::floor (rate))
        return {};

    return path.getParentDirectory().getChildFile (path.getFileNameWithoutExtension() + "_" + juce::String ((juce::int64) rate)
                                                   + path.getFileExtension());
}

bool IldModel::isUsableModel (const MYSOFA_EASY& dataSet)
{
    const auto* hrtf = dataSet.hrtf;

    if (hrtf == nullptr || hrtf->R != 2 || (int) hrtf->N < valuesPerReceiver
        || hrtf->DataIR.values == nullptr || hrtf->DataIR.elements < hrtf->M * hrtf->R * hrtf->N)
        return false;

    for (unsigned int response = 0; response < hrtf->M * hrtf->R; ++response)
        for (int s = 0; s < numSections; ++s)
            if (! isStableSection (hrtf->DataIR.values + response * hrtf->N + s * coefficientsPerSection))
                return false;

    return true;
}

//==============================================================================
void IldModel::prepare (double newSampleRate, int newBlockSize)
{
    const juce::ScopedLock sl (updateLock);

    // The file is made for the host's rate, so the loader keeps its values as they are.
    sofaHandler.loaderThread.sampleRate = newSampleRate;
    sofaHandler.loaderThread.normalise = false;
    sofaHandler.loaderThread.neighbourAngleStep = neighbourAngleStepDegrees;
    sofaHandler.loaderThread.neighbourRadiusStep = neighbourRadiusStepMetres;

    if (workBuffer.getNumChannels() != 2 || workBuffer.getNumSamples() != newBlockSize)
        workBuffer.setSize (2, juce::jmax (1, newBlockSize));

    if (newSampleRate != sampleRate)
    {
        sampleRate = newSampleRate;
        modelForRate = loadForSampleRate (modelPath);

        if (! modelForRate)
        {
            // Another rate's coefficients would shape the wrong frequencies: the audio passes
            // unfiltered until a rate with a model, whose first update commits at once.
            stopFiltering();
            gate.dirty = true;
        }
    }
}

bool IldModel::loadForSampleRate (const juce::File& path)
{
    if (SofaHandler::refusesSampleRate (sampleRate))
        return false;

    const auto file = modelFileFor (path, sampleRate);

    // Models ship for a few rates only; at the others the plug-in plays as documented, so this
    // is no failure to warn about.
    if (! isRegularFile (file))
    {
        WarningBox::log ("Zentrova: no near-field ILD model for " + messageNumber (sampleRate)
                         + " Hz (" + (file != juce::File() ? file.getFullPathName() : "no file name for this rate")
                         + "): the level filters leave the audio unfiltered at this rate");
        return false;
    }

    sofaHandler.loadSofa (file.getFullPathName(), [this] (int)
    {
        // The model of another rate gives other coefficients for the same position.
        {
            const juce::ScopedLock sl (updateLock);
            gate.dirty = true;
        }

        const auto p = getLookupPosition();
        updatePosition (p.azimuth, p.elevation, p.distance);
    });

    return true;
}

//==============================================================================
void IldModel::updatePosition (double azimuth, double elevation, double distance, bool force)
{
    const juce::ScopedLock sl (updateLock);
    ++updates;

    auto a = azimuth;

    if (a >= halfPi)
        a = pi - a;

    if (a <= -halfPi)
        a = -pi - a;

    const SourcePosition lookup { (double) std::cos ((float) elevation) * a, 0.0, distance };

    // Without data for the rate the position is only kept, and the first update with data
    // computes.
    if (! modelForRate || ! sofaHandler.hasData())
    {
        gate.position = lookup;
        return;
    }

    if (! gate.admit (lookup, force, true))
        return;

    const auto filter = sofaHandler.getFilter (lookup.azimuth, lookup.elevation, lookup.distance);

    if (filter.irLeft == nullptr || filter.irRight == nullptr || filter.filterLength < valuesPerReceiver)
        return;

    CoefficientSet set;

    for (int s = 0; s < numSections; ++s)
    {
        const auto* left = filter.irLeft + s * coefficientsPerSection;
        const auto* right = filter.irRight + s * coefficientsPerSection;

        // Every measurement was checked at load; a blend of stable sections is stable, but
        // the lookup's answer is checked too before it reaches the audio.
        if (! isStableSection (left) || ! isStableSection (right))
            return;

        set[(size_t) (2 * s)] = sectionCoefficients (left);
        set[(size_t) (2 * s + 1)] = sectionCoefficients (right);
    }

    if (active.load())
    {
        publish (set);
        return;
    }

    // Nothing is being processed: both filter sets take the coefficients at once, no fade.
    for (size_t k = 0; k < (size_t) numFilters; ++k)
    {
        nextFilters[k].setCoefficients (set[k]);
        currentFilters[k].setCoefficients (set[k]);
    }

    active.store (true);
}

void IldModel::publish (const CoefficientSet& set)
{
    sets[(size_t) writeSlot] = set;
    writeSlot = sharedSlot.exchange (writeSlot | newSetFlag, std::memory_order_acq_rel) & slotMask;
}

bool IldModel::takeNewSet() noexcept
{
    if ((sharedSlot.load (std::memory_order_acquire) & newSetFlag) == 0)
        return false;

    readSlot = sharedSlot.exchange (readSlot, std::memory_order_acq_rel) & slotMask;
    return true;
}

void IldModel::commitCoefficients() noexcept
{
    // The filters' states stay: the cross-faded block has just run them.
    for (size_t k = 0; k < (size_t) numFilters; ++k)
        currentFilters[k].setCoefficients (sets[(size_t) readSlot][k]);
}

//==============================================================================
void IldModel::process (juce::AudioBuffer<float>& buffer)
{
    if (! active.load (std::memory_order_acquire) || buffer.getNumChannels() < 2)
        return;

    const auto n = buffer.getNumSamples();
    bool fading = false;

    if (takeNewSet())
    {
        // A block longer than prepared has no room for the fade: the new filters take over.
        if (n > workBuffer.getNumSamples())
        {
            commitCoefficients();
        }
        else
        {
            for (size_t k = 0; k < (size_t) numFilters; ++k)
                nextFilters[k].setCoefficients (sets[(size_t) readSlot][k]);

            for (int ch = 0; ch < 2; ++ch)
                workBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

            fading = true;
        }
    }

    for (int ear = 0; ear < 2; ++ear)
    {
        for (int s = 0; s < numSections; ++s)
        {
            currentFilters[2 * s + ear].processSamples (buffer.getWritePointer (ear), n);

            if (fading)
                nextFilters[2 * s + ear].processSamples (workBuffer.getWritePointer (ear), n);
        }
    }

    if (! fading)
        return;

    // Sample k weighs the old filters' output by 1 - k/n and the new ones' by k/n.
    for (int ch = 0; ch < 2; ++ch)
    {
        buffer.applyGainRamp (ch, 0, n, 1.0f, 0.0f);
        workBuffer.applyGainRamp (ch, 0, n, 0.0f, 1.0f);
        buffer.addFrom (ch, 0, workBuffer, ch, 0, n);
    }

    commitCoefficients();
}

void IldModel::reset()
{
    const juce::ScopedLock sl (updateLock);

    // The coefficients stay: a still source sends no update that would bring them back, and
    // whether one came after a host's reset (Unity resets each effect it starts playing) would
    // depend on how far the model's load had got by then. A set staged before the reset is
    // taken at once: cleared states have nothing to fade from.
    if (takeNewSet())
        commitCoefficients();

    for (size_t k = 0; k < (size_t) numFilters; ++k)
    {
        currentFilters[k].reset();
        nextFilters[k].reset();
    }
}

void IldModel::stopFiltering()
{
    reset();
    active.store (false);
}

SourcePosition IldModel::getLookupPosition() const
{
    const juce::ScopedLock sl (updateLock);
    return gate.position;
}
