#pragma once

#include <juce_core/juce_core.h>

/** One step of a Linux plug-in message thread that sleeps while there is nothing to do.

    The framework's event loop step either returns at once or waits in poll() until it has run
    an event, holding the event loop's lock, and nothing wakes it when its thread is told to
    stop. This step runs what is ready, or else waits on the event loop's descriptors without
    the lock, and an exit request to `thread` wakes it, so a message thread built on it wakes
    for posted messages, timer callbacks and window events only, and still stops at once.

    Returns false, without waiting, once `thread` should exit. Call it on the message thread
    that `thread` runs. Linux only.
*/
bool dispatchNextEventOrSleep (juce::Thread& thread);
