#include "PluginProcessor.h"

#include "engine/ResourceFiles.h"

// The engine-side effects of the handlers land with the change-handling work; until then
// they only keep the engine's view of the source position current.

void PluginProcessor::intParameterChanged (CustomAudioParamInt*) {}

void PluginProcessor::boolParameterChanged (juce::AudioParameterBool*) {}

void PluginProcessor::floatParameterChanged (AudioParameterFloat2*) {}

void PluginProcessor::applyAllParameters()
{
    for (auto* param : getParameters())
    {
        if (auto* b = dynamic_cast<juce::AudioParameterBool*> (param))
            boolParameterChanged (b);
        else if (auto* f = dynamic_cast<AudioParameterFloat2*> (param))
            floatParameterChanged (f);
        else if (auto* i = dynamic_cast<CustomAudioParamInt*> (param))
            intParameterChanged (i);
    }
}

SourcePosition PluginProcessor::getSourcePosition() const
{
    constexpr double pi = 3.1415927410125732; // single-precision pi, as the whole engine uses

    double az = azimuth->getPlainValue();
    double el = elevation->getPlainValue();
    const double dist = distance->getPlainValue();

    if (microOscillationsOn->get())
    {
        el += microOscillations.elevationOffset.load();
        az += microOscillations.azimuthOffset.load();

        if (std::abs (el) > 90.0)
        {
            const double s = el >= 0.0 ? 1.0 : -1.0;
            az += 180.0;
            el = s * 180.0 - el;
        }

        if (std::abs (az) > 180.0)
            az -= (az >= 0.0 ? 1.0 : -1.0) * 360.0;
    }

    return { (az * pi) / 180.0, (el * pi) / 180.0, dist };
}

void PluginProcessor::updateSourcePosition()
{
    const auto p = getSourcePosition();

    if (! (bypassItd->get() && bypassHrir->get()))
        renderer.updatePosition (p.azimuth, p.elevation, p.distance, false);

    if (! bypassIld->get())
        ildModel.updatePosition (p.azimuth, p.elevation, p.distance);

    if (! bypassReverb->get())
        roomReverb.updatePosition (p.azimuth, p.elevation, p.distance, false);
}

juce::String PluginProcessor::getSelectedHrtfPath() const
{
    const auto list = getHrtfFileList();
    const auto v = hrtfId->getPlainValue();
    return (v >= 1 && v <= list.size()) ? list[v - 1].getFullPathName() : juce::String();
}

void PluginProcessor::changeListenerCallback (juce::ChangeBroadcaster* source)
{
    if (source == &oscHandler)
        oscHandler.sendHrtfName (getSelectedHrtfPath().fromLastOccurrenceOf (juce::File::getSeparatorString(), false, false));
    else if (source == &microOscillations)
        updateSourcePosition();
}
