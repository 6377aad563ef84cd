// Lets the framework's Linux plug-in message thread sleep while it has nothing to do.
//
// When the host drives no event loop for the module (on Linux, until an editor opens), the
// framework's VST2 and VST3 wrappers run a "JUCE Plugin Message Thread" that asks the event
// loop for one event without waiting and, finding none, sleeps for 1 ms: a thousand wake-ups a
// second in every process that loads the module, whatever its instances do. The wrappers are
// linked with --wrap for that step (see CMakeLists.txt), and on that one thread the step here
// waits in poll() on the event loop's descriptors for the next message, timer callback or
// window event instead, and wakes when the thread is told to stop. Any other caller gets the
// framework's step unchanged.

#include "core/MessageLoopWait.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

extern "C" bool __real__ZN4juce32dispatchNextMessageOnSystemQueueEb (bool returnIfNoPendingMessages);

namespace
{
    juce::Thread* currentFrameworkMessageThread()
    {
        // The framework's name for it; nothing else in the module runs an event loop of its own.
        thread_local auto* const thread = []() -> juce::Thread*
        {
            auto* current = juce::Thread::getCurrentThread();
            return current != nullptr && current->getThreadName() == "JUCE Plugin Message Thread" ? current : nullptr;
        }();

        return thread;
    }
}

extern "C" bool __wrap__ZN4juce32dispatchNextMessageOnSystemQueueEb (bool returnIfNoPendingMessages)
{
    // The sleeping step dispatches through this same function: its own call goes through.
    thread_local bool insideStep = false;

    if (returnIfNoPendingMessages && ! insideStep)
    {
        if (auto* thread = currentFrameworkMessageThread())
        {
            insideStep = true;
            const auto ran = dispatchNextEventOrSleep (*thread);
            insideStep = false;
            return ran;
        }
    }

    return __real__ZN4juce32dispatchNextMessageOnSystemQueueEb (returnIfNoPendingMessages);
}

#endif
