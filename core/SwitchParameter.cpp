/*
 * Keeps the switch as an atomic flag together with the last raw value given, and setValue notifies
 * the owner only when the flag flips.
 */
#include "SwitchParameter.h"

#include "PluginProcessor.h"

SwitchParameter::SwitchParameter (const juce::String& parameterID, const juce::String& parameterName,
                                  PluginProcessor& ownerProcessor)
    : juce::AudioParameterBool (juce::ParameterID { parameterID }, parameterName, false),
      owner (&ownerProcessor)
{
}

SwitchParameter::~SwitchParameter() = default;

float SwitchParameter::getValue() const
{
    return get() ? 1.0f : 0.0f;
}

void SwitchParameter::setValue (float newValue)
{
    const auto nowOn = newValue >= 0.5f;
    lastGiven = newValue;

    // Given 0.7 while off, the switch turns on and notifies; a following 0.9 leaves it on and
    // notifies nothing.
    if (on.exchange (nowOn) != nowOn)
        owner->boolParameterChanged (this);

    if (keepsOtherThanLastGiven())
        owner->reportKeptValue (*this);
}
