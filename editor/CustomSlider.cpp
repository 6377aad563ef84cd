#include "CustomSlider.h"

#include <cmath>

CustomSlider::~CustomSlider() = default;

juce::String CustomSlider::getTextFromValue (double)
{
    return formatThumbValue (getMinValue()) + ", " + formatThumbValue (getMaxValue());
}

juce::String CustomSlider::formatThumbValue (double value)
{
    // std::round takes halves away from zero; the framework's double conversion then gives the
    // shortest form (0.1, 10, 2.5).
    return juce::String (std::round (value * 100.0) / 100.0);
}
