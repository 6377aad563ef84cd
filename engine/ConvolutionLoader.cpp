#include "engine/ConvolutionLoader.h"

#include <algorithm>
#include <mutex>

#include <fftw3.h>

namespace
{
    // The audio thread cannot wake the loader (that would be a system call), so the loader
    // polls: often while responses keep arriving, rarely when nothing happens.
    constexpr int busyPollMs = 1;
    constexpr int idlePollMs = 5;
    constexpr int idleAfterQuietMs = 200;
}

ConvolutionLoader::ConvolutionLoader()
    : juce::Thread ("Convolution background loader")
{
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
}

void ConvolutionLoader::addClient (Client& client)
{
    const std::lock_guard<std::mutex> lock (clientsLock);
    clients.push_back (&client);
    notify();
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
    auto lastActivity = juce::Time::getMillisecondCounter();

    while (! threadShouldExit())
    {
        {
            // Held for the whole round, so a client that removes itself waits for its work.
            const std::lock_guard<std::mutex> lock (clientsLock);

            auto busy = false;

            for (auto* client : clients)
                busy = client->runBackgroundWork() || busy;

            if (busy)
                lastActivity = juce::Time::getMillisecondCounter();
        }

        const auto quietFor = juce::Time::getMillisecondCounter() - lastActivity;
        wait (quietFor > (juce::uint32) idleAfterQuietMs ? idlePollMs : busyPollMs);
    }
}
