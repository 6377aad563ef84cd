#include "engine/MessageLoopTimer.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <vector>

#include <poll.h>
#include <sys/timerfd.h>
#include <unistd.h>

struct MessageLoopTimer::Target
{
    explicit Target (MessageLoopTimer& t)
        : fd (timerfd_create (CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC)), owner (&t)
    {
    }

    ~Target()
    {
        if (fd >= 0)
            close (fd);
    }

    void fire()
    {
        // Read first: the descriptor stays readable, and the event loop busy, until it is.
        std::uint64_t expirations = 0;
        [[maybe_unused]] const auto got = read (fd, &expirations, sizeof (expirations));

        // Recursive: a callback may destroy its own timer's owner (which clears `owner`).
        const std::lock_guard<std::recursive_mutex> lock (ownerLock);

        if (owner != nullptr && owner->isTimerRunning() && ! firing)
        {
            firing = true;
            owner->timerCallback();
            firing = false;
        }
    }

    const int fd;
    std::mutex armLock;  // keeps `interval` and the descriptor's setting together
    std::recursive_mutex ownerLock;
    MessageLoopTimer* owner;
    bool firing = false;  // [message thread]
};

namespace
{
    // Every timer of the module, for callers that run their due ticks in place.
    std::mutex registryLock;
    std::vector<std::shared_ptr<MessageLoopTimer::Target>> registry;
}

MessageLoopTimer::MessageLoopTimer()
    : target (std::make_shared<Target> (*this))
{
    // The event loop belongs to the message manager; a timer made before it would never tick.
    juce::MessageManager::getInstance();

    jassert (target->fd >= 0);

    if (target->fd >= 0)
        juce::LinuxEventLoop::registerFdCallback (target->fd, [t = target] (int) { t->fire(); });

    const std::lock_guard<std::mutex> lock (registryLock);
    registry.push_back (target);
}

MessageLoopTimer::~MessageLoopTimer()
{
    {
        const std::lock_guard<std::mutex> lock (registryLock);
        registry.erase (std::remove (registry.begin(), registry.end(), target), registry.end());
    }

    stopTimer();

    if (target->fd >= 0)
        juce::LinuxEventLoop::unregisterFdCallback (target->fd);

    const std::lock_guard<std::recursive_mutex> lock (target->ownerLock);
    target->owner = nullptr;
}

void MessageLoopTimer::startTimer (int intervalMs) noexcept
{
    arm (juce::jmax (1, intervalMs));
}

void MessageLoopTimer::stopTimer() noexcept
{
    arm (0);
}

void MessageLoopTimer::arm (int intervalMs) noexcept
{
    const std::lock_guard<std::mutex> lock (target->armLock);
    interval = intervalMs;

    if (target->fd < 0)
        return;

    itimerspec spec {};
    spec.it_interval.tv_sec = intervalMs / 1000;
    spec.it_interval.tv_nsec = (long) (intervalMs % 1000) * 1000000L;
    spec.it_value = spec.it_interval;  // all zero disarms

    timerfd_settime (target->fd, 0, &spec, nullptr);
}

void MessageLoopTimer::runDueTimersHere (int waitMs)
{
    std::vector<std::shared_ptr<Target>> targets;
    {
        const std::lock_guard<std::mutex> lock (registryLock);
        for (const auto& t : registry)
            if (t->fd >= 0 && t->owner != nullptr && t->owner->isTimerRunning())
                targets.push_back (t);
    }

    std::vector<pollfd> fds;
    for (const auto& t : targets)
        fds.push_back ({ t->fd, POLLIN, 0 });

    if (fds.empty())
    {
        if (waitMs > 0)
            juce::Thread::sleep (waitMs);
        return;
    }

    // Outside the registry's lock: a callback may make or destroy timers. Each target stays
    // alive through its pointer here, and fire() finds out whether its owner still does.
    if (poll (fds.data(), (nfds_t) fds.size(), juce::jmax (0, waitMs)) <= 0)
        return;

    for (size_t i = 0; i < fds.size(); ++i)
        if ((fds[i].revents & POLLIN) != 0)
            targets[i]->fire();
}
