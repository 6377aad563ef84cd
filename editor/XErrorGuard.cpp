// The framework's X window system, and Xlib's types with it.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "XErrorGuard.h"

#include <atomic>
#include <mutex>

#include <juce_gui_basics/juce_gui_basics.h>

#if JUCE_LINUX || JUCE_BSD
    #include <dlfcn.h>
#endif

namespace
{
#if JUCE_LINUX || JUCE_BSD
    using ErrorHandler = int (*) (::Display*, ::XErrorEvent*);
    using SetErrorHandler = ErrorHandler (*) (ErrorHandler);

    std::atomic<ErrorHandler> previousHandler { nullptr };
    std::atomic<SetErrorHandler> setErrorHandler { nullptr };
    std::atomic<bool> installed { false };

    /** The connection the framework opened for this module's windows, if it has one. */
    ::Display* pluginDisplay()
    {
        auto* windowSystem = juce::XWindowSystem::getInstanceWithoutCreating();
        return windowSystem != nullptr ? windowSystem->getDisplay() : nullptr;
    }

    int handleError (::Display* display, ::XErrorEvent* event)
    {
        if (display != nullptr && display == pluginDisplay())
        {
            // Nothing to repair: the request simply had no effect, as if the property or window
            // had not been asked for. The framework carries on with what it has.
            return 0;
        }

        if (auto previous = previousHandler.load())
            return previous (display, event);

        return 0;
    }

    /** Puts the host's handler back as the module goes, so that Xlib never calls into code that
        is no longer loaded. */
    struct UninstallAtUnload
    {
        ~UninstallAtUnload()
        {
            if (! installed.load())
                return;

            auto set = setErrorHandler.load();
            const auto current = set (previousHandler.load());

            // Someone installed a handler after ours: theirs stays, whatever it calls.
            if (current != &handleError)
                set (current);

            installed = false;
        }
    };

    const UninstallAtUnload uninstallAtUnload;
#endif
}

void XErrorGuard::install()
{
#if JUCE_LINUX || JUCE_BSD
    static std::mutex lock;
    const std::lock_guard<std::mutex> guard (lock);

    if (installed.load())
        return;

    // The same library the framework and the host load by this name; kept loaded for as long
    // as the handler may be called.
    static void* const xlib = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    if (xlib == nullptr)
        return;

    auto set = reinterpret_cast<SetErrorHandler> (dlsym (xlib, "XSetErrorHandler"));
    if (set == nullptr)
        return;

    setErrorHandler = set;
    previousHandler = set (&handleError);
    installed = true;
#endif
}
