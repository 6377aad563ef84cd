#include "InfoDocumentWindow.h"

InfoDocumentWindow::InfoDocumentWindow (const juce::String& title, juce::Colour backgroundColour) :
    juce::DocumentWindow (title, backgroundColour, juce::DocumentWindow::allButtons, false),
    windowBackground (backgroundColour)
{
    // Native and resizable before the window reaches the desktop: on a window that is already
    // there, each switch makes the framework rebuild the native window and bring it to the
    // front, which maps it on screen while the window still counts as hidden.
    setUsingNativeTitleBar (true);
    setResizable (true, true);

    // Without any display there is nowhere to show the window; the origin serves as its area.
    const auto* mainDisplay = juce::Desktop::getInstance().getDisplays().getPrimaryDisplay();
    setBounds (placementWithin (mainDisplay != nullptr ? mainDisplay->userArea : juce::Rectangle<int>()));

    // The window takes the content's size; its top-left corner stays where it was placed.
    textEditor.setSize (599, 399);
    setContentNonOwned (&textEditor, true);

    textEditor.setColour (juce::TextEditor::backgroundColourId, windowBackground);
    textEditor.setColour (juce::TextEditor::textColourId, juce::Colour (0xfff5f5f5));
    textEditor.setColour (juce::TextEditor::highlightedTextColourId, juce::Colour (0xfff5f5f5));
    textEditor.setColour (juce::TextEditor::highlightColourId, juce::Colour (0xff555555));
    textEditor.setMultiLine (true, true);
    textEditor.setPopupMenuEnabled (false);

    infoText = createInfoText();
    textEditor.setText (infoText, true);
    textEditor.setReadOnly (true);

    // Hidden, so the native window is made unmapped.
    addToDesktop();
}

InfoDocumentWindow::~InfoDocumentWindow()
{
    clearContentComponent();
}

void InfoDocumentWindow::closeButtonPressed()
{
    setVisible (false);
}

juce::Rectangle<int> InfoDocumentWindow::placementWithin (juce::Rectangle<int> userArea)
{
    // A user area narrower or lower than 40 pixels reduces to nothing, and the window then
    // reaches left of or above it: the size is never scaled to the display.
    const auto reduced = userArea.reduced (20);
    const juce::Rectangle<int> window (0, 0, 600, 400);
    const juce::RectanglePlacement placement (juce::RectanglePlacement::xRight
                                              | juce::RectanglePlacement::yBottom
                                              | juce::RectanglePlacement::doNotResize);
    return placement.appliedTo (window, reduced);
}
