#include "engine/ConvolutionLoader.h"

#include <pthread.h>

#include <algorithm>
#include <mutex>

#include <fftw3.h>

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
                outlook.didWork = outlook.didWork || own.didWork;
                if (own.responseComing)
                    outlook.blockPeriodMs = outlook.responseComing ? juce::jmin (outlook.blockPeriodMs, own.blockPeriodMs)
                                                                   : own.blockPeriodMs;

                outlook.responseComing = outlook.responseComing || own.responseComing;
                outlook.responseOverdue = outlook.responseOverdue || own.responseOverdue;
                outlook.engineToFree = outlook.engineToFree || own.engineToFree;
            }
        }

        auto timeoutMs = -1;

        if (outlook.responseComing)
            timeoutMs = juce::jmax (1, outlook.blockPeriodMs);
        else if (outlook.engineToFree)
            timeoutMs = slowPollMs;
        else if (outlook.responseOverdue)
            timeoutMs = stalledPollMs;

        wait (timeoutMs);
    }
}
