#include "PluginProcessor.h"

namespace
{
    const char* const stateTag = "ZENTROVAPLUGINSETTINGS";
}

void PluginProcessor::getStateInformation (juce::MemoryBlock& destData)
{
    juce::XmlElement state (stateTag);

    for (auto* param : getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
            state.setAttribute (withId->getParameterID(), (double) param->getValue());

    destData.reset();
    copyXmlToBinary (state, destData);
}

void PluginProcessor::setStateInformation (const void* data, int sizeInBytes)
{
    const auto state = getXmlFromBinary (data, sizeInBytes);

    if (state == nullptr || ! state->hasTagName (stateTag))
        return;

    for (auto* param : getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
        {
            const auto& id = withId->getParameterID();
            const auto v = state->hasAttribute (id) ? state->getDoubleAttribute (id) : (double) param->getValue();
            param->setValueNotifyingHost ((float) v);
        }
    }
}
