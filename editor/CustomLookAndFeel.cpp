/*
 * Builds the colour scheme in the constructor. It derives the two grey shades from the foreground
 * colour, then registers each colour under the framework's colour IDs for sliders, labels, buttons
 * and combo boxes. Components using this look-and-feel then read their colours from here.
 */
#include "CustomLookAndFeel.h"

namespace
{
    juce::Colour darkenedTwice (juce::Colour c) { return c.darker().darker(); }
}

// darkColour is declared before midColour but derives from it, so it is computed from the
// foreground (constructed first) rather than from the not yet constructed midColour.
CustomLookAndFeel::CustomLookAndFeel()
    : darkColour (darkenedTwice (darkenedTwice (foregroundColour))),
      midColour (darkenedTwice (foregroundColour))
{
    // In debug builds, confirms that four darkenings of the foreground equal two darkenings of
    // midColour, keeping the documented relation between the shades.
    jassert (darkColour == darkenedTwice (midColour));

    // The TextButton colour is the dark grey darkened twice more, which puts it four steps below
    // midColour.
    const std::pair<int, juce::Colour> colourTable[] = {
        { juce::ResizableWindow::backgroundColourId, backgroundColour },
        { juce::Slider::thumbColourId, foregroundColour },
        { juce::Slider::trackColourId, midColour },
        { juce::Slider::backgroundColourId, darkColour },
        { juce::Slider::textBoxTextColourId, whiteColour },
        { juce::Slider::textBoxOutlineColourId, backgroundColour },   // an outline that does not show
        { juce::Slider::textBoxBackgroundColourId, backgroundColour },
        { juce::Slider::rotarySliderFillColourId, foregroundColour.darker() },
        { juce::Slider::rotarySliderOutlineColourId, darkColour },
        { juce::Label::textColourId, whiteColour },
        { juce::Label::backgroundColourId, backgroundColour },
        { juce::TextButton::buttonColourId, darkenedTwice (darkColour) },
        { juce::TextButton::buttonOnColourId, redColour },
        { juce::TextButton::textColourOffId, whiteColour },
        { juce::TextButton::textColourOnId, whiteColour },
        { juce::ComboBox::outlineColourId, foregroundColour.darker() },
        { juce::ComboBox::backgroundColourId, backgroundColour },
    };

    // The entries are applied in table order; each ID appears once, so no entry overrides another.
    for (const auto& [id, colour] : colourTable)
        setColour (id, colour);
}

CustomLookAndFeel::~CustomLookAndFeel() = default;
