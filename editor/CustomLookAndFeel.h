#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The editor's colour scheme: a dark grey window with near-white controls, red for switches that
    are on and blue for two special switches. Draws nothing itself; every component that looks a
    colour up in its look-and-feel finds it here once the editor has made this the default.
    [message thread]
*/
class CustomLookAndFeel : public juce::LookAndFeel_V4
{
public:
    CustomLookAndFeel();
    ~CustomLookAndFeel() override;

    // Read by the editor for the on colours of single buttons. The derived ones are darkened as
    // the framework darkens (each channel times 1 / 1.4, truncated), so they never drift from
    // what juce::Colour::darker gives.
    const juce::Colour backgroundColour { 0xff1f1f1f };
    const juce::Colour foregroundColour { 0xfffafafa };
    const juce::Colour darkColour;   // midColour darkened twice: 0xff404040
    const juce::Colour whiteColour { 0xffffffff };
    const juce::Colour midColour;    // foregroundColour darkened twice: 0xff7f7f7f
    const juce::Colour redColour { 0xffb52b2b };
    const juce::Colour blueColour { 0xff2b5db5 };

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CustomLookAndFeel)
};
