#include "PluginProcessor.h"

#include <cmath>

namespace
{
    const char* const stateTag = "ZENTROVAPLUGINSETTINGS";

    bool isUsable (const juce::AudioProcessorParameter* param, float normalised)
    {
        if (! std::isfinite (normalised))
            return false;

        if (auto* continuous = dynamic_cast<const AudioParameterFloat2*> (param))
            return std::isfinite ((continuous->getMaximum() - continuous->getMinimum()) * normalised + continuous->getMinimum());

        return true;
    }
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
            auto v = (float) param->getValue();

            // A value that is not finite in single precision ("nan", "inf", 1e300), or whose
            // value in the parameter's unit is not, would reach the engine as a position or
            // gain it cannot use: it counts as missing.
            if (state->hasAttribute (id))
                if (const auto stored = (float) state->getDoubleAttribute (id); isUsable (param, stored))
                    v = stored;

            param->setValueNotifyingHost (v);
        }
    }
}
