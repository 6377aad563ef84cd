#pragma once

#include <functional>

/** Waits until the plug-in's background work has settled, so that a render does not depend on
    how fast the plug-in's threads ran: every format, and every run, renders the same samples.

    settled asks the plug-in itself (HostedPlugin::isBackgroundWorkSettled): its SOFA loads, the
    callbacks they end in and the convolution builds those cause. Until it says so, idle runs
    the host's message loop (which delivers the loads' callbacks) for a few milliseconds at a
    time. After timeLimitMs the wait gives up with a warning on stderr and returns false.
*/
bool waitForBackgroundWork (const std::function<bool()>& settled,
                            const std::function<void (int milliseconds)>& idle,
                            int timeLimitMs = 60000);
