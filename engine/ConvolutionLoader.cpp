#include "engine/ConvolutionLoader.h"

#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/timerfd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <mutex>

#include <fftw3.h>

ConvolutionLoader::ConvolutionLoader()
    : juce::Thread ("Convolution background loader"),
      wakeFd (eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK)),
      timerFd (timerfd_create (CLOCK_MONOTONIC, TFD_CLOEXEC | TFD_NONBLOCK))
{
    jassert (wakeFd >= 0 && timerFd >= 0);
    addListener (this);

    // FFTW's planner keeps global state: plans made at once on two threads (this loader and a
    // SOFA loader's resampler, or the loaders of two modules in one host process) corrupt it.
    // FFTW's own lock serialises planning process-wide.
    static std::once_flag planningMadeSafe;
    std::call_once (planningMadeSafe, [] { fftwf_make_planner_thread_safe(); });

    startThread();
}

ConvolutionLoader::~ConvolutionLoader()
{
    stopThread (-1);
    removeListener (this);

    if (wakeFd >= 0)
        close (wakeFd);

    if (timerFd >= 0)
        close (timerFd);
}

void ConvolutionLoader::wake() noexcept
{
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = write (wakeFd, &one, sizeof (one));
}

void ConvolutionLoader::wakeWithin (int ms) noexcept
{
    ms = juce::jmax (1, ms);
    const auto dueAt = juce::Time::getMillisecondCounter() + (juce::uint32) ms;

    // A round already due as soon stays, and costs no system call to find: a moving source
    // announces a response for each of its convolutions at every step. A due time that has
    // passed belongs to a round that has begun or is about to, and that round sees this
    // announcement. Two updaters that race here may both set the timer, and the later wins,
    // which is at most one block period late.
    const auto armed = wakeDueAtMs.load();
    if (armed != 0 && (juce::int32) (armed - dueAt) <= 0)
        return;

    itimerspec due {};
    due.it_value.tv_sec = ms / 1000;
    due.it_value.tv_nsec = (long) (ms % 1000) * 1000000L;
    timerfd_settime (timerFd, 0, &due, nullptr);
    wakeDueAtMs.store (dueAt);
}

void ConvolutionLoader::waitForRound (int timeoutMs)
{
    pollfd fds[2] { { wakeFd, POLLIN, 0 }, { timerFd, POLLIN, 0 } };

    if (threadShouldExit())
        return;

    if (poll (fds, 2, timeoutMs) > 0)
    {
        std::uint64_t count = 0;

        if ((fds[0].revents & POLLIN) != 0)
            [[maybe_unused]] const auto got = read (wakeFd, &count, sizeof (count));

        // Cleared before the round runs, so an announcement that finds it still set is seen
        // by that round.
        if ((fds[1].revents & POLLIN) != 0)
        {
            [[maybe_unused]] const auto got = read (timerFd, &count, sizeof (count));
            wakeDueAtMs.store (0);
        }
    }
}

void ConvolutionLoader::addClient (Client& client)
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    clients.push_back (&client);
}

void ConvolutionLoader::removeClient (Client& client)
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    clients.erase (std::remove (clients.begin(), clients.end(), &client), clients.end());
}

bool ConvolutionLoader::isAnyWorkPending()
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    return std::any_of (clients.begin(), clients.end(), [] (const Client* c) { return c->isWorkPending(); });
}

void ConvolutionLoader::run()
{
    // Linux keeps at most 15 characters of a thread's name, and the framework gives up on
    // longer ones: the prefix is what tools watching the threads see.
    pthread_setname_np (pthread_self(), getThreadName().substring (0, 15).toRawUTF8());

    while (! threadShouldExit())
    {
        Outlook outlook;

        {
            // Held for the whole round, so a client that removes itself waits for its work.
            const std::lock_guard<std::mutex> lock (clientsLock);

            for (auto* client : clients)
            {
                const auto own = client->runBackgroundWork();
                if (own.responseComing)
                    outlook.blockPeriodMs = outlook.responseComing ? juce::jmin (outlook.blockPeriodMs, own.blockPeriodMs)
                                                                   : own.blockPeriodMs;

                outlook.responseComing = outlook.responseComing || own.responseComing;
                outlook.responseOverdue = outlook.responseOverdue || own.responseOverdue;
                outlook.engineToFree = outlook.engineToFree || own.engineToFree;

                if (own.buildDueMs > 0)
                    outlook.buildDueMs = outlook.buildDueMs > 0 ? juce::jmin (outlook.buildDueMs, own.buildDueMs) : own.buildDueMs;
            }
        }

        auto timeoutMs = -1;

        if (outlook.responseComing)
            timeoutMs = juce::jmax (1, outlook.blockPeriodMs);
        else if (outlook.engineToFree)
            timeoutMs = slowPollMs;
        else if (outlook.responseOverdue)
            timeoutMs = stalledPollMs;

        if (outlook.buildDueMs > 0)
            timeoutMs = timeoutMs < 0 ? outlook.buildDueMs : juce::jmin (timeoutMs, outlook.buildDueMs);

        waitForRound (timeoutMs);
    }
}
