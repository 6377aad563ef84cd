#pragma once

#include <juce_core/juce_core.h>

/** One step of a Linux plug-in message thread that sleeps while there is nothing to do.

    The framework's event loop step either returns at once or waits in poll() until it has run
    an event, and nothing wakes it when its thread is told to stop. This step waits the same
    way, and an exit request to `thread` counts as an event, so a message thread built on it
    wakes for posted messages, timer callbacks and window events only, and still stops at once.

    Returns false, without waiting, once `thread` should exit. Call it on the message thread
    that `thread` runs. Linux only.
*/
bool dispatchNextEventOrSleep (juce::Thread& thread);
