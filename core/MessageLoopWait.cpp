#include "MessageLoopWait.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <cstdint>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <vector>

namespace juce
{
    // The framework's event loop step (its Linux messaging code).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** An eventfd that the event loop polls, written when a waiting message thread must look
        again: it is asked to exit, or the event loop's set of file descriptors changed (a new
        window's connection, say), which the wait would otherwise not watch. One per module, so
        that a thread object that is stopped and started again never holds a listener that has
        gone. */
    class Waker final : public juce::Thread::Listener,
                        private juce::LinuxEventLoopInternal::Listener
    {
    public:
        Waker() : fd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

        ~Waker() override
        {
            if (fd < 0)
                return;

            juce::LinuxEventLoopInternal::deregisterLinuxEventLoopListener (*this);

            if (isRegistered())
                juce::LinuxEventLoop::unregisterFdCallback (fd);

            close (fd);
        }

        bool isValid() const noexcept { return fd >= 0; }

        /** Listens to the thread and to the current event loop, and has the event loop drain the
            wake-ups: a new message manager brings a new event loop, so this is done for each
            thread started. */
        void attach (juce::Thread& thread)
        {
            if (! isRegistered())
                juce::LinuxEventLoop::registerFdCallback (fd, [] (int readFd)
                {
                    uint64_t count = 0;
                    [[maybe_unused]] const auto got = read (readFd, &count, sizeof (count));
                });

            juce::LinuxEventLoopInternal::registerLinuxEventLoopListener (*this);

            // Before the caller looks at threadShouldExit(): a request that comes later always
            // finds the listener.
            thread.addListener (this);
        }

        void exitSignalSent() override { wake(); }

    private:
        void fdCallbacksChanged() override { wake(); }

        void wake() noexcept
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
        }

        bool isRegistered() const
        {
            const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
            return std::find (fds.begin(), fds.end(), fd) != fds.end();
        }

        const int fd;
    };

    Waker& waker()
    {
        static Waker instance;
        return instance;
    }

    /** Sleeps until one of the event loop's file descriptors is ready. The framework's own
        waiting step holds the event loop's lock while it sleeps, which would stall any thread
        that registers a descriptor meanwhile (a host attaching its run loop when an editor
        opens); this one takes the lock only to read the set. */
    void waitForEvents()
    {
        std::vector<pollfd> fds;

        for (const auto fd : juce::LinuxEventLoopInternal::getRegisteredFds())
            fds.push_back ({ fd, POLLIN, 0 });

        // A long time-out: the waker's descriptor is in the set.
        poll (fds.data(), (nfds_t) fds.size(), 2000);
    }
}

bool dispatchNextEventOrSleep (juce::Thread& thread)
{
    thread_local const bool canSleep = [&thread]
    {
        if (! waker().isValid())
            return false;

        waker().attach (thread);
        return true;
    }();

    if (thread.threadShouldExit())
        return false;

    if (! juce::dispatchNextMessageOnSystemQueue (true))
    {
        if (canSleep)
            waitForEvents();
        else
            juce::Thread::sleep (1); // nothing could wake it: poll, as the framework does
    }

    return true;
}

#endif
