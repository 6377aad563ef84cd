#pragma once

/** Keeps X errors on the plug-in's own display connection from ending the host process.

    Xlib reports an error that the server sends to a client through one process-wide handler,
    and its default handler prints the error and exits. The framework installs a handler of its
    own only in a standalone application, so inside a plug-in any error on the windows it makes
    (the editor, the help window, an alert box) reaches whatever handler the host left, often
    the exiting default. Errors of that kind are expected on a bare X server, where the framework
    names window-manager properties by atoms that no window manager created.

    install() puts a handler in front of the host's: an error on the display connection the
    framework opened for this module is ignored; any other error goes on
    to the handler that was there before, so the host's own errors are handled as the host
    wants. When the module is unloaded the previous handler is put back, unless someone has
    installed another one since.
*/
namespace XErrorGuard
{
    /** Installs the handler, once per loaded module; later calls do nothing. Does nothing where
        Xlib cannot be loaded. [any thread, though the host should not be mid-way through an X
        call on another] */
    void install();
}
