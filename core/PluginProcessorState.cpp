#include "PluginProcessor.h"

#include <cmath>

#include "SavedStateReader.h"

namespace
{
    const char* const stateTag = "ZENTROVAPLUGINSETTINGS";

    /** Angles a state may hold beyond their range: one turn past either end. */
    constexpr float angleMarginDegrees = 360.0f;

    /** The normalised value a restored number gives the parameter, or nothing when the number
        counts as missing. The rule keeps every consequence in the engine finite, and gives a
        state the same meaning in every format, although the VST3 edit controller holds only
        values from 0 to 1 and clamps into that range whatever differs from what it holds:

        - switches take any finite value and store it as off or on, 0 or 1 (on at 0.5 and
          above), which every format holds alike;
        - integers take any finite value, rounded and clamped to their range as always (the
          value is clamped to 0..1 first, which rounds to the same ends without overflowing);
        - "Azimuth" and "Elevation" take values up to one turn beyond their range, since
          angles wrap: 1.5 is 360 degrees of azimuth. Farther out an angle means nothing
          (at 1e30 a float no longer tells one degree from the next) and counts as missing,
          in every format alike;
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

        if (dynamic_cast<const juce::AudioParameterBool*> (param) != nullptr)
            return normalised >= 0.5f ? 1.0f : 0.0f;

        if (auto* continuous = dynamic_cast<const AudioParameterFloat2*> (param))
        {
            if (continuous == azimuth || continuous == elevation)
            {
                const auto minimum = continuous->getMinimum(), maximum = continuous->getMaximum();
                const auto plain = (maximum - minimum) * normalised + minimum;
                const bool meaningful = plain >= minimum - angleMarginDegrees && plain <= maximum + angleMarginDegrees;
                return meaningful ? std::optional<float> (normalised) : std::nullopt;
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
