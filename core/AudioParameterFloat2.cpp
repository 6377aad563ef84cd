/*
 * Maps a plain value on a linear range to the normalised value hosts see, as (plain - min) / (max
 * - min), and back again, keeping its own atomic copy exactly as it was set. Every set, whether
 * from the host or from setPlainValue, runs the owner's floatParameterChanged on the calling
 * thread.
 */
#include "AudioParameterFloat2.h"

#include "PluginProcessor.h"

// The stored value starts at the default's place in the range: a default of 0 on -180..180 gives
// 0.5.
AudioParameterFloat2::AudioParameterFloat2 (const juce::String& parameterID,
                                            const juce::String& parameterName,
                                            const juce::String& unitLabel,
                                            float minimum,
                                            float maximum,
                                            float defaultPlainValue,
                                            PluginProcessor& ownerProcessor)
    : juce::AudioParameterFloat (juce::ParameterID { parameterID },
                                 parameterName,
                                 juce::NormalisableRange<float> (minimum, maximum, 0.01f, 1.0f),
                                 defaultPlainValue),
      minValue (minimum),
      maxValue (maximum),
      defaultValue (defaultPlainValue),
      name (parameterName),
      label (unitLabel),
      value ((defaultPlainValue - minimum) / (maximum - minimum)),
      owner (&ownerProcessor)
{
}

AudioParameterFloat2::~AudioParameterFloat2() = default;

float AudioParameterFloat2::getValue() const
{
    return value.load();
}

void AudioParameterFloat2::setValue (float newValue)
{
    // Stored as given, so the owner's handler, called next on this same thread, reads the new
    // value.
    value.exchange (newValue);
    owner->floatParameterChanged (this);
}

float AudioParameterFloat2::getDefaultValue() const
{
    return (defaultValue - minValue) / (maxValue - minValue);
}

juce::String AudioParameterFloat2::getName (int maximumStringLength) const
{
    return maximumStringLength > 0 ? name.substring (0, maximumStringLength) : juce::String();
}

juce::String AudioParameterFloat2::getLabel() const
{
    return label;
}

float AudioParameterFloat2::getValueForText (const juce::String& text) const
{
    // Not clamped: "90" on -180..180 gives 270 / 360 = 0.75, and text without a number reads as 0.
    return ((float) text.getDoubleValue() - minValue) / (maxValue - minValue);
}

float AudioParameterFloat2::getPlainValue() const noexcept
{
    return (maxValue - minValue) * value.load() + minValue;
}

void AudioParameterFloat2::setPlainValue (float newPlainValue)
{
    const auto normalised = (newPlainValue - minValue) / (maxValue - minValue);
    // By now setValue has run the owner's handler; listeners are told only afterwards.
    setValue (normalised);
    sendValueChangedMessageToListeners (normalised);
}
