#include "MessageLoopWait.h"

#include <juce_events/juce_events.h>

#if JUCE_LINUX || JUCE_BSD

#include <juce_events/native/juce_linux_EventLoopInternal.h>

#include <algorithm>
#include <cstdint>
#include <sys/eventfd.h>
#include <unistd.h>

namespace juce
{
    // The framework's event loop step (its Linux messaging code).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

namespace
{
    /** Wakes a waiting message thread when it is asked to exit, through an eventfd that the
        event loop polls. One per module, so that a thread object that is stopped and started
        again never holds a listener that has gone. */
    class ExitWaker final : public juce::Thread::Listener
    {
    public:
        ExitWaker() : fd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

        ~ExitWaker() override
        {
            if (fd < 0)
                return;

            if (isRegistered())
                juce::LinuxEventLoop::unregisterFdCallback (fd);

            close (fd);
        }

        bool isValid() const noexcept { return fd >= 0; }

        /** Listens to the thread, and makes the current event loop dispatch the wake-ups: a new
            message manager brings a new event loop, so this is done for each thread started. */
        void attach (juce::Thread& thread)
        {
            if (! isRegistered())
                juce::LinuxEventLoop::registerFdCallback (fd, [] (int readFd)
                {
                    uint64_t count = 0;
                    [[maybe_unused]] const auto got = read (readFd, &count, sizeof (count));
                });

            // Before the caller looks at threadShouldExit(): a request that comes later always
            // finds the listener.
            thread.addListener (this);
        }

        void exitSignalSent() override
        {
            const uint64_t one = 1;
            [[maybe_unused]] const auto written = write (fd, &one, sizeof (one));
        }

    private:
        bool isRegistered() const
        {
            const auto fds = juce::LinuxEventLoopInternal::getRegisteredFds();
            return std::find (fds.begin(), fds.end(), fd) != fds.end();
        }

        const int fd;
    };

    ExitWaker& exitWaker()
    {
        static ExitWaker waker;
        return waker;
    }
}

bool dispatchNextEventOrSleep (juce::Thread& thread)
{
    thread_local const bool canSleep = [&thread]
    {
        if (! exitWaker().isValid())
            return false;

        exitWaker().attach (thread);
        return true;
    }();

    if (thread.threadShouldExit())
        return false;

    if (canSleep)
        juce::dispatchNextMessageOnSystemQueue (false);
    else if (! juce::dispatchNextMessageOnSystemQueue (true)) // nothing could wake it: poll, as the framework does
        juce::Thread::sleep (1);

    return true;
}

#endif
