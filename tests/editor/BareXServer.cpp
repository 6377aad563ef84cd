// Window tests run on a bare X server (Xvfb) with no window manager. The framework then finds
// no "WM_STATE" atom, which a window manager would have made, and asks the server for a
// property named by atom 0 as soon as a desktop window is placed: Xlib's default error
// handler ends the process. Making the atoms before the framework opens its display keeps
// the tests on the path that a desktop with a window manager takes.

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
            auto openDisplay = reinterpret_cast<OpenDisplay> (dlsym (x11, "XOpenDisplay"));
            auto internAtom = reinterpret_cast<InternAtom> (dlsym (x11, "XInternAtom"));
            auto flush = reinterpret_cast<Flush> (dlsym (x11, "XFlush"));
            if (openDisplay == nullptr || internAtom == nullptr || flush == nullptr)
                return;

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
