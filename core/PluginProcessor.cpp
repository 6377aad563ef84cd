#include "PluginProcessor.h"

#include "engine/BackgroundWork.h"
#include "HandlerDeferral.h"

#include <cmath>

#include "Decibels.h"
#include "editor/PluginEditor.h"

namespace
{
    bool isOn (const juce::AudioParameterBool* p) noexcept { return p->get(); }
}

//==============================================================================
PluginProcessor::PluginProcessor()
{
    registerParameters();
    oscHandler.addChangeListener (this);
    microOscillations.addChangeListener (this);
}

PluginProcessor::~PluginProcessor()
{
    // On Linux the plug-in's message thread runs beside the host's threads (its own under
    // Unity, the framework's under VST2 and VST3), and a host may release an instance from any
    // of them. The VST2 wrapper already holds the lock here; the lock is re-entrant.
    const bool hosted = wrapperType == wrapperType_Unity || wrapperType == wrapperType_VST3 || wrapperType == wrapperType_VST;

    if (hosted && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! juce::MessageManager::existsAndIsCurrentThread())
        destructionLock = std::make_unique<juce::MessageManagerLock>();
}

//==============================================================================
const juce::String PluginProcessor::getName() const { return "Zentrova"; }
double PluginProcessor::getTailLengthSeconds() const { return 2.0; }
bool PluginProcessor::acceptsMidi() const { return false; }
bool PluginProcessor::producesMidi() const { return false; }
int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram (int) {}
// VST3 validators reject a program without a name; nothing stored refers to it.
const juce::String PluginProcessor::getProgramName (int) { return "Default"; }
void PluginProcessor::changeProgramName (int, const juce::String&) {}

bool PluginProcessor::hasEditor() const
{
    return wrapperType != wrapperType_Unity;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

//==============================================================================
void PluginProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Every handler runs here and now, before the engine learns the new rate, whichever
    // thread the host prepares on.
    const HandlerDeferral::ScopedPreparing preparing;

    applyAllParameters();

    renderer.prepare (sampleRate, samplesPerBlock);
    ildModel.prepare (sampleRate, samplesPerBlock);
    roomReverb.prepare (sampleRate, samplesPerBlock);
    decoder.prepare (sampleRate, samplesPerBlock);
    equaliser.prepare (sampleRate, samplesPerBlock);

    wetBuffer.setSize (2, samplesPerBlock);
    reverbSendBuffer.setSize (2, samplesPerBlock);
    dryBuffer.setSize (2, samplesPerBlock);
    ambisonicBuffer.setSize (9, samplesPerBlock);

    updateSourcePosition();
    prepared = true;
}

void PluginProcessor::releaseResources() {}

void PluginProcessor::reset()
{
    renderer.reset();
    ildModel.reset();
    roomReverb.reset();
    decoder.reset();
}

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    HandlerDeferral::markCurrentThreadAsAudioThread();

    const auto n = buffer.getNumSamples();

    // Blocks longer than prepared (and every block before preparation) pass untouched:
    // nothing may be resized on the audio thread.
    if (isOn (bypass) || dryBuffer.getNumSamples() < n || n == 0)
        return;

    const auto numChannels = buffer.getNumChannels();

    // A sample that is not a finite number would stay in every filter, delay line and
    // convolution it reaches and silence them for as long as they remember it: it enters the
    // chain as silence, dry path included, and affects only its own place in the output.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            data[i] = std::isfinite (data[i]) ? data[i] : 0.0f;
    }

    for (int ch = 0; ch < 2; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    if (getTotalNumInputChannels() == 2)
    {
        if (channelMapping->getPlainValue() == 2)
        {
            buffer.copyFrom (0, 0, buffer, 1, 0, n);
        }
        else if (channelMapping->getPlainValue() == 3)
        {
            buffer.addFrom (0, 0, buffer, 1, 0, n);
            buffer.applyGain (0.5f);
        }
    }

    wetView.setDataToReferTo (wetBuffer.getArrayOfWritePointers(), wetBuffer.getNumChannels(), n);
    sendView.setDataToReferTo (reverbSendBuffer.getArrayOfWritePointers(), reverbSendBuffer.getNumChannels(), n);

    buffer.applyGain (decibelsToGain (gain->getPlainValue()));
    sendView.copyFrom (0, 0, buffer, 0, 0, n);

    if (! isOn (bypassDistGain))
    {
        const auto dMin = minDistance->getPlainValue();
        const auto dMax = maxDistance->getPlainValue();
        const auto e = distGainExponent->getPlainValue();
        const auto d = std::fmin (dMax, std::fmax (dMin, distance->getPlainValue()));
        const auto target = std::pow (dMin, e) / std::pow (d, e);
        const auto sendTarget = std::sqrt (target);

        if (target == lastDistanceGain)
        {
            buffer.applyGain (lastDistanceGain);
            sendView.applyGain (lastSendDistanceGain);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.applyGainRamp (ch, 0, n, lastDistanceGain, target);

            for (int ch = 0; ch < sendView.getNumChannels(); ++ch)
                sendView.applyGainRamp (ch, 0, n, lastSendDistanceGain, sendTarget);

            lastDistanceGain = target;
            lastSendDistanceGain = sendTarget;
        }
    }

    renderer.process (buffer, wetView);

    if (! isOn (bypassIld))
        ildModel.process (wetView);

    if (! isOn (bypassReverb))
    {
        ambisonicView.setDataToReferTo (ambisonicBuffer.getArrayOfWritePointers(), ambisonicBuffer.getNumChannels(), n);
        roomReverb.process (sendView, ambisonicView);
        decoder.process (ambisonicView, sendView);
        reverbSendBuffer.applyGain (decibelsToGain (reverbGain->getPlainValue()));
        equaliser.process (sendView);

        if (isOn (reverbOnly))
            wetBuffer.clear();

        for (int ch = 0; ch < 2; ++ch)
            wetBuffer.addFrom (ch, 0, reverbSendBuffer, ch, 0, n);
    }

    const auto wetFraction = std::fmin (1.0, std::fmax (0.0, (double) wet->getPlainValue() / 100.0));
    dryBuffer.applyGain ((float) (1.0 - wetFraction));
    wetBuffer.applyGain ((float) wetFraction);

    for (int ch = 0; ch < 2; ++ch)
    {
        buffer.copyFrom (ch, 0, wetBuffer, ch, 0, n);
        buffer.addFrom (ch, 0, dryBuffer, ch, 0, n);
    }

    // Hard clip. A sample that is not finite cannot be clipped to anything meaningful, so it
    // becomes silence and counts as clipped.
    bool clipped = false;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            const auto s = data[i];

            if (! std::isfinite (s))       { data[i] = 0.0f;  clipped = true; }
            else if (s > 1.0f)             { data[i] = 1.0f;  clipped = true; }
            else if (s < -1.0f)            { data[i] = -1.0f; clipped = true; }
        }
    }

    if (clipped)
        clipFlag.store (true, std::memory_order_relaxed);
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}

// For offline hosts, which look it up by name in the module: 1 once no SOFA load or
// convolution build started by this module's engines is still running, and no change handler
// moved off an audio thread is still waiting to run. No host format
// calls it, and nothing on the audio path depends on it.
#if JUCE_WINDOWS
 #define ZENTROVA_EXPORTED_FUNCTION extern "C" __declspec (dllexport)
#else
 #define ZENTROVA_EXPORTED_FUNCTION extern "C" __attribute__ ((visibility ("default")))
#endif

ZENTROVA_EXPORTED_FUNCTION int zentrovaBackgroundWorkSettled()
{
    // A host that asks waits: posts that would otherwise run at the next regular poll run now.
    if (HandlerDeferral::isAnyPostWaiting())
    {
        HandlerDeferral::expediteWaitingPosts();
        return 0;
    }

    return isBackgroundWorkSettled() ? 1 : 0;
}
