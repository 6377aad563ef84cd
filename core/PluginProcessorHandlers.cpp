#include "PluginProcessor.h"

#include "Decibels.h"
#include "engine/ResourceFiles.h"

namespace
{
    bool isOn (const SwitchParameter* p) noexcept { return p->get(); }

    bool keepsOtherThanLastGiven (const juce::AudioProcessorParameter& param) noexcept
    {
        if (auto* s = dynamic_cast<const SwitchParameter*> (&param))
            return s->keepsOtherThanLastGiven();

        if (auto* i = dynamic_cast<const CustomAudioParamInt*> (&param))
            return i->keepsOtherThanLastGiven();

        return false;
    }

    // Single-precision pi, widened: positions have always been converted with it.
    constexpr double pi = 3.1415927410125732;

    juce::File selectFromList (const juce::Array<juce::File>& list, int oneBasedIndex)
    {
        return (oneBasedIndex >= 1 && oneBasedIndex <= list.size()) ? list[oneBasedIndex - 1] : juce::File();
    }
}

//==============================================================================
bool PluginProcessor::deferredToMessageThread (juce::AudioProcessorParameter* param)
{
    // A VST3 host applies the automation that comes with a block on the audio thread before
    // the block, so a prepared VST3 instance cannot wait for a thread's first block to know
    // it: any thread but the message thread counts. Handing over costs a few milliseconds at
    // most on the others (an edit controller's thread, a state restore).
    const bool unseenThreadsAreAudio = wrapperType == wrapperType_VST3 && prepared.load();

    if (! HandlerDeferral::mustDefer (unseenThreadsAreAudio))
        return false;

    handlerDeferral.post (param->getParameterIndex());
    return true;
}

// Indices past the parameters' stand for the reports of reportKeptValue, which must run
// after the host's set has returned: the framework's VST3 wrapper does not pass a change on
// to the host while the host's own set is under way. A report is dropped when a later set
// gave a value on a step (a restored state, the host's next change): it would undo that one.
void PluginProcessor::reportKeptValue (juce::AudioProcessorParameter& param) noexcept
{
    if (wrapperType == wrapperType_VST3 && ! hostPlaying.load())
        handlerDeferral.post (getParameters().size() + param.getParameterIndex());
}

void PluginProcessor::runDeferredHandler (int parameterIndex)
{
    const auto& params = getParameters();

    if (parameterIndex < params.size())
        parameterChanged (params[parameterIndex]);
    else if (auto* kept = params[parameterIndex - params.size()]; kept != nullptr && keepsOtherThanLastGiven (*kept))
        kept->sendValueChangedMessageToListeners (kept->getValue());
}

void PluginProcessor::parameterChanged (juce::AudioProcessorParameter* param)
{
    if (auto* b = dynamic_cast<SwitchParameter*> (param))
        boolParameterChanged (b);
    else if (auto* f = dynamic_cast<AudioParameterFloat2*> (param))
        floatParameterChanged (f);
    else if (auto* i = dynamic_cast<CustomAudioParamInt*> (param))
        intParameterChanged (i);
}

//==============================================================================
void PluginProcessor::intParameterChanged (CustomAudioParamInt* param)
{
    if (deferredToMessageThread (param))
        return;

    if (param == reverbOrder)
    {
        const auto channels = ambisonicChannelsForOrder[juce::jlimit (0, 3, param->getPlainValue())];
        roomReverb.setNumChannels (channels);
        const auto p = roomReverb.getPosition();
        roomReverb.updatePosition (p.azimuth, p.elevation, p.distance, true);
        decoder.setNumChannels (channels);
    }
    else if (param == hrtfId)
    {
        const juce::File path (getSelectedHrtfPath());
        renderer.setHrtfFile (path);
        decoder.setHrtfFile (path);
    }
    else if (param == roomId)
    {
        roomReverb.setRoomFile (selectFromList (getRoomFileList(), param->getPlainValue()));
    }
}

void PluginProcessor::boolParameterChanged (SwitchParameter* param)
{
    if (deferredToMessageThread (param))
        return;

    const auto on = isOn (param);

    if (param == itdIndividualization)
    {
        if (on != renderer.useItdModel.load())
        {
            renderer.useItdModel = on;
            renderer.forceUpdate();
        }

        if (on != decoder.useItdModel.load())
        {
            decoder.useItdModel = on;
            decoder.buildDecoderFilters();
        }
    }
    else if (param == bypassHrir)
    {
        renderer.bypassHrir = on;
        renderer.forceUpdate();
    }
    else if (param == bypassParallax)
    {
        if (! on != renderer.parallaxEnabled.load())
        {
            renderer.parallaxEnabled = ! on;
            renderer.forceUpdate();
        }
    }
    else if (param == bypassItd)
    {
        if (on != renderer.bypassItd.load())
        {
            renderer.bypassItd = on;
            renderer.forceUpdate();
        }
    }

    const bool resendsWhenOff = param == bypass || param == bypassReverb || param == bypassIld
                             || param == bypassItd || param == bypassHrir;

    if (resendsWhenOff && ! on)
        updateSourcePosition();

    if (param == bypassInterpolation)
    {
        // The responses in use were looked up in the other mode: look them up again, or a
        // source that stays put would keep them for as long as it stays.
        if (on != renderer.sofaHandler.interpolationOff.load())
        {
            setInterpolationOff (on);
            renderer.forceUpdate();

            if (! isOn (bypassIld))
            {
                const auto p = getSourcePosition();
                ildModel.updatePosition (p.azimuth, p.elevation, p.distance, true);
            }
        }
    }
    else if (param == microOscillationsOn)
    {
        const auto wasRunning = microOscillations.isRunning();

        if (on)
            microOscillations.start();
        else
            microOscillations.stop();

        // Now, not at the message loop's next turn: an offline host may render the next block
        // without running it. Once stopped, the still source is sent past the thresholds: the
        // engine may hold a position of the figure that lies within them.
        updateSourcePosition (wasRunning && ! on);
    }
}

void PluginProcessor::floatParameterChanged (AudioParameterFloat2* param)
{
    if (deferredToMessageThread (param))
        return;

    if (param == headCircum)
    {
        setHeadCircumference (param->getPlainValue());
    }
    else if (param == azimuth || param == elevation || param == distance)
    {
        updateSourcePosition();
    }
    else if (param == reverbGainLow)
    {
        equaliser.lowGain = decibelsToGain (param->getPlainValue());
    }
    else if (param == reverbGainMed)
    {
        equaliser.medGain = decibelsToGain (param->getPlainValue());
    }
    else if (param == reverbGainHigh)
    {
        equaliser.highGain = decibelsToGain (param->getPlainValue());
    }
    else if (param == irCrossfadeDuration)
    {
        const auto seconds = (double) param->getPlainValue();
        renderer.setCrossfadeDuration (seconds);
        decoder.setCrossfadeDuration (seconds);
        roomReverb.setCrossfadeDuration (seconds);
    }
}

void PluginProcessor::setInterpolationOff (bool off)
{
    // The room, the decoder's HRTF set and the decoder's model always interpolate.
    renderer.sofaHandler.interpolationOff = off;
    renderer.itdModel.sofaHandler.interpolationOff = off;
    ildModel.sofaHandler.interpolationOff = off;
}

void PluginProcessor::setHeadCircumference (float millimetres)
{
    renderer.itdModel.headCircumference = millimetres;

    if (renderer.useItdModel.load())
        renderer.forceUpdate();

    if (millimetres != decoder.itdModel.headCircumference.load())
    {
        decoder.itdModel.headCircumference = millimetres;

        if (decoder.useItdModel.load())
            decoder.buildDecoderFilters();
    }
}

void PluginProcessor::applyAllParameters()
{
    for (auto* param : getParameters())
        parameterChanged (param);
}

// How long the convolutions that follow the source would hold back responses looked up now,
// less the time the audio thread takes to pass them on: looked up then, they arrive just
// before the loader builds them, and none is looked up only to be replaced.
int PluginProcessor::msBeforePositionResponsesAreBuilt()
{
    auto ms = 0;

    for (int ear = 0; ear < 2; ++ear)
        ms = juce::jmax (ms, renderer.getSlot (ear).getConvolution().msBeforeNextBuild());

    for (int k = 0; k < roomReverb.numChannels.load(); ++k)
        ms = juce::jmax (ms, roomReverb.getConvolutionSlot (k).getConvolution().msBeforeNextBuild());

    const auto rate = getSampleRate();
    const auto blockMs = rate > 0.0 ? (int) std::ceil (getBlockSize() * 1000.0 / rate) : 0;
    return ms - (blockMs + 1);
}

//==============================================================================
SourcePosition PluginProcessor::getSourcePosition() const
{
    double az = azimuth->getPlainValue();
    double el = elevation->getPlainValue();
    const double dist = distance->getPlainValue();

    if (isOn (microOscillationsOn))
    {
        el += microOscillations.elevationOffset.load();
        az += microOscillations.azimuthOffset.load();

        // Over the pole: the source comes down on the far side.
        if (std::abs (el) > 90.0)
        {
            az += 180.0;
            el = (el >= 0.0 ? 1.0 : -1.0) * 180.0 - el;
        }

        if (std::abs (az) > 180.0)
            az -= (az >= 0.0 ? 1.0 : -1.0) * 360.0;
    }

    return { (az * pi) / 180.0, (el * pi) / 180.0, dist };
}

void PluginProcessor::updateSourcePosition (bool force)
{
    const auto p = getSourcePosition();

    if (! (isOn (bypassItd) && isOn (bypassHrir)))
        renderer.updatePosition (p.azimuth, p.elevation, p.distance, force);

    if (! isOn (bypassIld))
        ildModel.updatePosition (p.azimuth, p.elevation, p.distance, force);

    if (! isOn (bypassReverb))
        roomReverb.updatePosition (p.azimuth, p.elevation, p.distance, force);
}

juce::String PluginProcessor::getSelectedHrtfPath() const
{
    return selectFromList (getHrtfFileList(), hrtfId->getPlainValue()).getFullPathName();
}

void PluginProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &oscHandler)
    {
        const auto path = getSelectedHrtfPath();
        oscHandler.sendHrtfName (path.fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false));
    }
}
