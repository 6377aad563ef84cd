#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;

/** A continuous parameter on a linear range.

    Unlike its framework base it keeps the normalised value exactly as it was set, without
    quantising or clamping it, and runs the owner's change handler on every set, on the
    setting thread. The base's 0.01 step only shapes the text that hosts display.
*/
class AudioParameterFloat2 : public juce::AudioParameterFloat
{
public:
    AudioParameterFloat2 (const juce::String& parameterID,
                          const juce::String& parameterName,
                          const juce::String& unitLabel,
                          float minimum,
                          float maximum,
                          float defaultPlainValue,
                          PluginProcessor& ownerProcessor);

    ~AudioParameterFloat2() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    juce::String getName (int maximumStringLength) const override;
    juce::String getLabel() const override;
    float getValueForText (const juce::String& text) const override;

    /** The value in the parameter's unit; not clamped. [any thread] */
    float getPlainValue() const noexcept;

    /** Sets a value in the parameter's unit and tells the host. [message thread] */
    void setPlainValue (float newPlainValue);

    float getMinimum() const noexcept { return minValue; }
    float getMaximum() const noexcept { return maxValue; }
    float getDefaultPlainValue() const noexcept { return defaultValue; }

private:
    const float minValue;
    const float maxValue;
    const float defaultValue;
    const juce::String name;
    const juce::String label;
    std::atomic<float> value;
    PluginProcessor* const owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (AudioParameterFloat2)
};
