// The framework's X window system, and Xlib with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "EditorWindows.h"

#include <atomic>

namespace
{
    using ErrorHandler = int (*) (::Display*, ::XErrorEvent*);

    // The handler that XSetErrorHandler replaced, called for errors on every other display
    // connection; null if there was none.
    std::atomic<ErrorHandler> previousHandler { nullptr };
    std::atomic<int> hostErrors { 0 };

    int handleHostError (::Display* display, ::XErrorEvent* event)
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();

        // getInstanceWithoutCreating keeps the handler from creating the window system; with none
        // yet, every error goes on to the previous handler.
        if (windowSystem != nullptr && display == windowSystem->getDisplay())
        {
            ++hostErrors;
            return 0;
        }

        if (auto previous = previousHandler.load())
            return previous (display, event);

        return 0;
    }
}

void EditorWindows::installHostErrorHandler()
{
    // A function-local static runs its initialiser once, so a second call does not install again,
    // which would store handleHostError as its own previous handler and make it call itself.
    static const bool installed = []
    {
        previousHandler = XSetErrorHandler (&handleHostError);
        return true;
    }();

    juce::ignoreUnused (installed);
}

int EditorWindows::getNumHostErrors()
{
    return hostErrors.load();
}

//==============================================================================
HostEditorWindow::HostEditorWindow()
{
    setOpaque (true);
}

HostEditorWindow::~HostEditorWindow()
{
    removeFromDesktop();
}

void HostEditorWindow::show (juce::Point<int> topLeft, int width, int height)
{
    EditorWindows::installHostErrorHandler();
    setBounds (topLeft.x, topLeft.y, width, height);
    addToDesktop (0);
    setVisible (true);
}

void* HostEditorWindow::getNativeWindow() const
{
    // Null until show() has put the window on the desktop.
    auto* peer = getPeer();
    return peer != nullptr ? peer->getNativeHandle() : nullptr;
}

void HostEditorWindow::paint (juce::Graphics& g)
{
    g.fillAll (juce::Colours::black);
}
