/*
 * Keeps an integer selection as a whole number in an atomic float, while the host sees it
 * normalised as (k - min) / (max - min), or 0 when the range is empty. Each set rounds and clamps
 * the given value and remembers it. It then runs the owner's intParameterChanged on the calling
 * thread, and reports the kept value to the owner when that differs from the one given.
 */
#include "CustomAudioParamInt.h"

#include <cstdlib>

#include "PluginProcessor.h"

namespace
{
    // With no file to choose from, the list-sized parameters would get a maximum below their
    // minimum. They keep a single value instead, which selects no file.
    int sanitisedMaximum (int minimum, int maximum) { return juce::jmax (minimum, maximum); }

    // The framework base asserts a non-empty range; its own value is never read.
    int baseMaximum (int minimum, int maximum) { return juce::jmax (minimum + 1, maximum); }

    // Reads a decimal integer the way atoi does, without atoi's overflow hazard.
    long readLeadingInteger (const juce::String& text)
    {
        // strtol stops at the first non-digit and gives 0 when no digits lead. Limiting the result
        // to int keeps the later cast exact, so "99999999999" becomes INT_MAX and clamp then
        // lowers it to the maximum.
        const auto parsed = std::strtol (text.toRawUTF8(), nullptr, 10);
        return juce::jlimit<long> (std::numeric_limits<int>::min(), std::numeric_limits<int>::max(), parsed);
    }
}

// With a single file, where minimum and maximum are both 1, the base gets 1..2 so its range is not
// empty, while range here stays 0.
CustomAudioParamInt::CustomAudioParamInt (const juce::String& parameterID,
                                          const juce::String& parameterName,
                                          int minimum,
                                          int maximum,
                                          int defaultPlainValue,
                                          PluginProcessor& ownerProcessor)
    : juce::AudioParameterInt (juce::ParameterID { parameterID },
                               parameterName,
                               minimum,
                               baseMaximum (minimum, maximum),
                               juce::jlimit (minimum, baseMaximum (minimum, maximum), defaultPlainValue)),
      minValue (minimum),
      maxValue (sanitisedMaximum (minimum, maximum)),
      range (maxValue - minValue),
      value ((float) defaultPlainValue),
      normalisedDefault (normalise (juce::jmin (defaultPlainValue, maxValue))),
      owner (&ownerProcessor)
{
    lastGiven = getValue();
}

CustomAudioParamInt::~CustomAudioParamInt() = default;

int CustomAudioParamInt::clamp (int k) const noexcept
{
    return k < minValue ? minValue : juce::jmin (k, maxValue);
}

float CustomAudioParamInt::normalise (int k) const noexcept
{
    // With 1..5, 3 gives 2 / 4 = 0.5; with a range of 0, every step gives 0.
    return range > 0 ? (float) (k - minValue) / (float) range : 0.0f;
}

float CustomAudioParamInt::getValue() const
{
    return normalise (clamp (juce::roundToInt (value.load())));
}

void CustomAudioParamInt::setValue (float newValue)
{
    // With 1..5, a given 0.6 gives 4 × 0.6 + 1 = 3.4, which is kept as 3.
    value.store ((float) clamp (juce::roundToInt ((float) range * newValue + (float) minValue)));
    lastGiven = newValue;
    owner->intParameterChanged (this);

    // In that trace getValue reads 0.5, not the given 0.6, so after the handler has run the owner
    // hears of the kept value.
    if (keepsOtherThanLastGiven())
        owner->reportKeptValue (*this);
}

float CustomAudioParamInt::getDefaultValue() const
{
    return normalisedDefault;
}

int CustomAudioParamInt::getNumSteps() const
{
    // One step per selectable integer: 5 for 1..5, and 1 for a range of 0.
    return range + 1;
}

juce::String CustomAudioParamInt::getText (float normalisedValue, int) const
{
    return juce::String (clamp (juce::roundToInt ((float) range * normalisedValue + (float) minValue)));
}

float CustomAudioParamInt::getValueForText (const juce::String& text) const
{
    return normalise (clamp ((int) readLeadingInteger (text)));
}

int CustomAudioParamInt::getPlainValue() const noexcept
{
    return juce::roundToInt (value.load());
}

void CustomAudioParamInt::setPlainValue (int newPlainValue)
{
    // Only an exact repeat returns early: asking for 9 on 1..5 while 5 is kept still sets 5 again
    // and notifies.
    if (newPlainValue == getPlainValue())
        return;

    const auto normalised = normalise (clamp (newPlainValue));
    setValue (normalised);
    sendValueChangedMessageToListeners (normalised);
}
