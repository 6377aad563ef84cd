#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

class PluginProcessor;

/** An integer parameter that rounds (halves to even) and clamps every value it is given and
    runs the owner's change handler on every set, on the setting thread. It reports the
    whole number it keeps, never the value between two steps that it was given.

    A range of zero (one selectable value, as "HRTF ID" has with a single file) is legal:
    the normalised value it reports is then 0 rather than 0 / 0.
*/
class CustomAudioParamInt : public juce::AudioParameterInt
{
public:
    CustomAudioParamInt (const juce::String& parameterID,
                         const juce::String& parameterName,
                         int minimum,
                         int maximum,
                         int defaultPlainValue,
                         PluginProcessor& ownerProcessor);

    ~CustomAudioParamInt() override;

    float getValue() const override;
    void setValue (float newValue) override;
    float getDefaultValue() const override;
    int getNumSteps() const override;
    juce::String getText (float normalisedValue, int maximumStringLength) const override;
    float getValueForText (const juce::String& text) const override;

    /** The stored integer. [any thread] */
    int getPlainValue() const noexcept;

    /** Selects an integer and tells the host; nothing happens if it is already selected.
        [message thread] */
    void setPlainValue (int newPlainValue);

    /** Whether the last value set lay between two steps. [any thread] */
    bool keepsOtherThanLastGiven() const noexcept { return lastGiven.load() != getValue(); }

    int getMinimum() const noexcept { return minValue; }
    int getMaximum() const noexcept { return maxValue; }

private:
    int clamp (int k) const noexcept;
    float normalise (int k) const noexcept;

    const int minValue;
    const int maxValue;
    const int range;
    std::atomic<float> value;
    std::atomic<float> lastGiven { 0.0f };
    const float normalisedDefault;
    PluginProcessor* const owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomAudioParamInt)
};
