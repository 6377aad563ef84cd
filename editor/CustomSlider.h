#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The two-thumb slider for the distance attenuation range. It shows both thumbs in its text
    box and its pop-up as "lower, upper", each value rounded to two decimals.
*/
class CustomSlider : public juce::Slider
{
public:
    CustomSlider() = default;
    ~CustomSlider() override;

    /** The text of both thumbs, whatever value the framework asks about. [message thread] */
    juce::String getTextFromValue (double value) override;

    /** One thumb's value as the box shows it: two decimals, halves away from zero, shortest form. */
    static juce::String formatThumbValue (double value);

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomSlider)
};
