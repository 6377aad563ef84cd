// Window tests run on a bare X server (Xvfb) with no window manager, as a plug-in inside a
// test executable rather than a host. Two things a real desktop provides are made here, before
// the framework opens its display:
// - the window-manager atoms: without "WM_STATE" the framework asks the server for a property
//   named by atom 0 as soon as a desktop window is placed;
// - an X error handler: inside a plug-in the framework leaves it to the host, and Xlib's
//   default one ends the process on any error, such as a window of another test process that
//   vanished while the framework walked the window tree (ctest runs tests side by side).

#include <cstdlib>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
    struct WindowManagerAtoms
    {
        WindowManagerAtoms()
        {
            if (std::getenv ("DISPLAY") == nullptr || *std::getenv ("DISPLAY") == '\0')
                return;

            void* x11 = dlopen ("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
            if (x11 == nullptr)
                return;

            using OpenDisplay = void* (*) (const char*);
            using InternAtom = unsigned long (*) (void*, const char*, int);
            using Flush = int (*) (void*);
            using ErrorHandler = int (*) (void*, void*);
            using SetErrorHandler = ErrorHandler (*) (ErrorHandler);
            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
            auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
            auto setErrorHandler = reinterpret_cast<SetErrorHandler> (dlsym (x11, "XSetErrorHandler"));
            if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr || setErrorHandler == nullptr)
                return;

            setErrorHandler ([] (void*, void*) { return 0; });

            // Left open for the life of the process: the server forgets its atoms when its
            // last client leaves.
            display = openDisplay (nullptr);
            if (display == nullptr)
                return;

            for (const char* name : { "WM_STATE", "WM_PROTOCOLS", "WM_DELETE_WINDOW", "WM_TAKE_FOCUS", "WM_CHANGE_STATE" })
                internAtom (display, name, 0);
            flush (display);
        }

        void* display = nullptr;
    };

    const WindowManagerAtoms windowManagerAtoms;
}
