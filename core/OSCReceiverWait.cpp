// Lets the OSC receiver thread sleep until a datagram arrives.
//
// The framework's receiver thread waits for its socket in slices of 100 ms, so that it would
// notice a request to stop: ten wake-ups a second for every instance, whether anything is
// sent to it or not. On Linux it need not look: closing the receiver shuts the socket down
// first, and that alone ends a wait on the socket at once (the kernel reports the shut-down
// socket as readable and hung up, even an unconnected datagram one). Every binary that links
// the shared code is linked with --wrap for the socket's wait (see CMakeLists.txt), and on the
// plug-in's receiver thread the wait here lengthens the slice to a second. A stop that comes
// just while the thread is between two waits is still seen, only a slice later. Any other
// caller gets the framework's wait unchanged.

#include "core/OSCHandler.h"

#if JUCE_LINUX || JUCE_BSD

// juce::DatagramSocket::waitUntilReady (bool, int), called with the socket as first argument.
extern "C" int __real__ZN4juce14DatagramSocket14waitUntilReadyEbi (juce::DatagramSocket* socket, bool readyForReading, int timeoutMsecs);

namespace
{
    constexpr int frameworkSliceMs = 100;
    constexpr int receiverSliceMs = 1000;

    bool isReceiverThread()
    {
        // Asked once a second per receiver, and only after the cheaper tests passed.
        auto* current = juce::Thread::getCurrentThread();
        return current != nullptr && current->getThreadName() == OSCHandler::receiverThreadName;
    }
}

extern "C" int __wrap__ZN4juce14DatagramSocket14waitUntilReadyEbi (juce::DatagramSocket* socket, bool readyForReading, int timeoutMsecs)
{
    if (readyForReading && timeoutMsecs == frameworkSliceMs && isReceiverThread())
        timeoutMsecs = receiverSliceMs;

    return __real__ZN4juce14DatagramSocket14waitUntilReadyEbi (socket, readyForReading, timeoutMsecs);
}

#endif
