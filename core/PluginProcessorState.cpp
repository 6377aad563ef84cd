#include "PluginProcessor.h"

#include <cmath>

#include "SavedStateReader.h"

namespace
{
    const char* const stateTag = "ZENTROVAPLUGINSETTINGS";

    /** The normalised value a restored number gives the parameter, or nothing when the number
        counts as missing. The rule keeps every consequence in the engine finite:

        - switches take any finite value (on at 0.5 and above);
        - integers take any finite value, rounded and clamped to their range as always (the
          value is clamped to 0..1 first, which rounds to the same ends without overflowing);
        - "Azimuth" and "Elevation" take any value whose angle is finite: angles wrap, so
          1.5 is 360 degrees;
        - every other continuous parameter takes values inside its range (0..1) only: a gain,
          exponent, distance or time beyond it can overflow the gains or reach distances of
          0 or less, and so silence or poison the output.
    */
    std::optional<float> restoredValue (const juce::AudioProcessorParameter* param,
                                        const AudioParameterFloat2* azimuth,
                                        const AudioParameterFloat2* elevation,
                                        double stored)
    {
        const auto normalised = (float) stored;

        if (! std::isfinite (normalised))
            return {};

        if (dynamic_cast<const CustomAudioParamInt*> (param) != nullptr)
            return juce::jlimit (0.0f, 1.0f, normalised);

        if (auto* continuous = dynamic_cast<const AudioParameterFloat2*> (param))
        {
            if (continuous == azimuth || continuous == elevation)
            {
                const auto plain = (continuous->getMaximum() - continuous->getMinimum()) * normalised + continuous->getMinimum();
                return std::isfinite (plain) ? std::optional<float> (normalised) : std::nullopt;
            }

            return normalised >= 0.0f && normalised <= 1.0f ? std::optional<float> (normalised) : std::nullopt;
        }

        return normalised;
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
    // The block is checked (size, UTF-8, nesting) before the framework's recursive parser
    // sees it; a block that fails changes nothing, like any other malformed block.
    const auto text = SavedStateReader::readXmlText (data, sizeInBytes);

    if (! text.has_value())
        return;

    const auto state = juce::parseXML (*text);

    if (state == nullptr || ! state->hasTagName (stateTag))
        return;

    for (auto* param : getParameters())
    {
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (param))
        {
            const auto& id = withId->getParameterID();
            auto v = param->getValue();

            // An attribute that is no number, or whose value the rule above refuses, counts as
            // missing: the parameter is set again to its current value.
            if (state->hasAttribute (id))
                if (const auto number = SavedStateReader::readNumber (state->getStringAttribute (id)))
                    if (const auto usable = restoredValue (param, azimuth, elevation, *number))
                        v = *usable;

            param->setValueNotifyingHost (v);
        }
    }
}
