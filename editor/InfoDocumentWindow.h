#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** The help window: a separate desktop window with a read-only text describing the plug-in,
    its processing modules and every control of the editor. The editor creates it hidden and
    toggles it with its "INFO" button; the window's own close button only hides it.
*/
class InfoDocumentWindow : public juce::DocumentWindow
{
public:
    InfoDocumentWindow (const juce::String& title, juce::Colour backgroundColour);
    ~InfoDocumentWindow() override;

    /** Hides the window; it keeps its text, place and size. [message thread] */
    void closeButtonPressed() override;

    /** The help text: CR LF line ends, no line end after the last line. [any thread] */
    static juce::String createInfoText();

    /** Where a 600 x 400 window goes on a display: its bottom-right corner 20 pixels inside
        the user area's. [any thread] */
    static juce::Rectangle<int> placementWithin (juce::Rectangle<int> userArea);

    const juce::String& getInfoText() const noexcept { return infoText; }

private:
    juce::TextEditor textEditor;
    juce::String infoText;
    juce::Colour windowBackground;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (InfoDocumentWindow)
};
