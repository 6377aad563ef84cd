#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** What the host needs to show plug-in editors in windows of its own. */
namespace EditorWindows
{
    /** Handles X errors on the host's own display connection as a desktop application does, by
        ignoring them (the framework's windows cause some on an X server without a window
        manager), and leaves every other error to the handler that was there before, Xlib's
        default unless someone installed another: it prints the error and ends the process. A
        plug-in's own connection is such another one, so an X error there ends the host unless
        the plug-in handles it. Installed once, before any plug-in is loaded, as a host installs
        its handler at start-up. [host message thread] */
    void installHostErrorHandler();

    /** Errors on the host's own connection so far. */
    int getNumHostErrors();
}

/** A borderless top-level window of the host's own that holds one plug-in editor at its
    top-left corner and takes the editor's size. */
class HostEditorWindow : public juce::Component
{
public:
    HostEditorWindow();
    ~HostEditorWindow() override;

    /** Puts the window on the desktop, visible, with its top-left corner here. */
    void show (juce::Point<int> topLeft, int width, int height);

    /** The native window that a plug-in's editor attaches itself to. */
    void* getNativeWindow() const;

    void paint (juce::Graphics& g) override;
};
