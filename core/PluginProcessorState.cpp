#include "PluginProcessor.h"

#include <cmath>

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
            auto v = (float) param->getValue();

            // A value that is not finite once in single precision ("nan", "inf", 1e300) would
            // reach the engine as a position or gain it cannot use: it counts as missing.
            if (state->hasAttribute (id))
                if (const auto stored = (float) state->getDoubleAttribute (id); std::isfinite (stored))
                    v = stored;

            param->setValueNotifyingHost (v);
        }
    }
}
