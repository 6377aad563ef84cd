#include "HandlerDeferral.h"

#include <algorithm>
#include <mutex>
#include <vector>

namespace
{
    thread_local bool isAudioThread = false;
    thread_local bool isPreparing = false;

    // Automation arrives per block. Each tick wakes the message thread, and each that moves a
    // source makes its lookups and hands its responses over, of which a cross-fade (50 ms
    // unless set) plays only the newest: 20 ms keeps the engine within a fraction of a fade
    // of the host, and while fades run the owner's pace sets the ticks apart instead. The
    // audio thread cannot wake the timer (that would be a system call), so it polls; after a
    // second without changes it slows down, and the first change it finds speeds it up again
    // (that change waits at most the slow period). An offline host that waits for the posts
    // gets them run at once (expediteWaitingPosts).
    constexpr int pollIntervalMs = 20;
    constexpr int idlePollIntervalMs = 100;
    constexpr int quietTicksBeforeIdle = 1000 / pollIntervalMs;
    constexpr int expeditedIntervalMs = 1;

    // Every deferral of this module, and how many posts they hold together, for offline
    // hosts that wait for them.
    std::mutex instancesLock;
    std::vector<HandlerDeferral*> instances;
    std::atomic<int> postsWaiting { 0 };
}

HandlerDeferral::HandlerDeferral (Handler handlerToRun, Resync resyncToRun, Pace paceToUse)
    : handler (std::move (handlerToRun)),
      resync (std::move (resyncToRun)),
      pace (std::move (paceToUse))
{
    for (size_t i = 0; i < capacity; ++i)
        cells[i].sequence.store (i, std::memory_order_relaxed);

    startTimer (pollIntervalMs);

    const std::lock_guard<std::mutex> lock (instancesLock);
    instances.push_back (this);
}

HandlerDeferral::~HandlerDeferral()
{
    {
        const std::lock_guard<std::mutex> lock (instancesLock);
        instances.erase (std::remove (instances.begin(), instances.end(), this), instances.end());
    }

    stopTimer();

    // Posts that will never run must not keep an offline host waiting for the other instances.
    int index = 0, dropped = 0;
    while (tryPop (index))
        ++dropped;

    postsWaiting -= dropped + postsLost.exchange (0);
}

void HandlerDeferral::expediteWaitingPosts() noexcept
{
    const std::lock_guard<std::mutex> lock (instancesLock);

    for (auto* deferral : instances)
        deferral->expedite();
}

bool HandlerDeferral::hasWaitingPosts() const noexcept
{
    // The queue first: runPending raises the flag before it pops.
    if (enqueuePos.load() != dequeuePos.load() || overflowed.load())
        return true;

    return handlersRunning.load();
}

void HandlerDeferral::expedite() noexcept
{
    // One already expedited is left alone: restarting its countdown at every question of a
    // host that asks often would put the tick off for good.
    if (hasWaitingPosts() && getTimerInterval() != expeditedIntervalMs)
        startTimer (expeditedIntervalMs);
}

void HandlerDeferral::markCurrentThreadAsAudioThread() noexcept
{
    isAudioThread = true;
}

bool HandlerDeferral::mustDefer (bool unseenThreadsAreAudio) noexcept
{
    if (isPreparing || juce::MessageManager::existsAndIsCurrentThread())
        return false;

    return isAudioThread || unseenThreadsAreAudio;
}

HandlerDeferral::ScopedPreparing::ScopedPreparing() noexcept : wasPreparing (isPreparing)
{
    isPreparing = true;
}

HandlerDeferral::ScopedPreparing::~ScopedPreparing() noexcept
{
    isPreparing = wasPreparing;
}

bool HandlerDeferral::isAnyPostWaiting() noexcept
{
    return postsWaiting.load() > 0;
}

void HandlerDeferral::post (int parameterIndex) noexcept
{
    ++postsWaiting;

    if (! tryPush (parameterIndex))
    {
        ++postsLost;
        overflowed.store (true, std::memory_order_release);
    }
}

bool HandlerDeferral::tryPush (int value) noexcept
{
    auto pos = enqueuePos.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[pos % capacity];
        const auto seq = cell.sequence.load (std::memory_order_acquire);
        const auto diff = (intptr_t) seq - (intptr_t) pos;

        if (diff == 0)
        {
            if (enqueuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                cell.value = value;
                cell.sequence.store (pos + 1, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            return false; // full
        }
        else
        {
            pos = enqueuePos.load (std::memory_order_relaxed);
        }
    }
}

bool HandlerDeferral::tryPop (int& value) noexcept
{
    auto pos = dequeuePos.load (std::memory_order_relaxed);

    for (;;)
    {
        auto& cell = cells[pos % capacity];
        const auto seq = cell.sequence.load (std::memory_order_acquire);
        const auto diff = (intptr_t) seq - (intptr_t) (pos + 1);

        if (diff == 0)
        {
            if (dequeuePos.compare_exchange_weak (pos, pos + 1, std::memory_order_relaxed))
            {
                value = cell.value;
                cell.sequence.store (pos + capacity, std::memory_order_release);
                return true;
            }
        }
        else if (diff < 0)
        {
            return false; // empty
        }
        else
        {
            pos = dequeuePos.load (std::memory_order_relaxed);
        }
    }
}

void HandlerDeferral::runPending()
{
    // Automation posts its parameter with every block, several times between two polls, and
    // each handler reads the parameter's current value: one run per index does it all. They
    // run in the order of their last posts, so the last change still takes effect last.
    int index = 0;
    batch.clear();
    handlersRunning = true;

    while (tryPop (index))
        batch.push_back ({ index, (int) batch.size() });

    const auto popped = (int) batch.size();

    std::sort (batch.begin(), batch.end());  // by index, then by order of post
    latest.clear();

    for (size_t i = 0; i < batch.size(); ++i)
        if (i + 1 == batch.size() || batch[i + 1].first != batch[i].first)
            latest.push_back (batch[i]);

    std::sort (latest.begin(), latest.end(), [] (const auto& a, const auto& b) { return a.second < b.second; });

    for (const auto& post : latest)
        handler (post.first);

    postsWaiting -= popped;

    // Changes were dropped: bring every parameter's engine state up to date instead. Only
    // this deferral's own posts stop counting: other instances' still wait.
    if (overflowed.exchange (false, std::memory_order_acq_rel))
    {
        resync();
        postsWaiting -= postsLost.exchange (0);
    }

    handlersRunning = false;
}

void HandlerDeferral::timerCallback()
{
    const auto before = dequeuePos.load (std::memory_order_relaxed);
    const auto hadOverflow = overflowed.load (std::memory_order_relaxed);
    runPending();

    if (hadOverflow || dequeuePos.load (std::memory_order_relaxed) != before)
    {
        quietTicks = 0;

        // A tick sooner would only hand over what waits anyway: a moving source's lookups
        // are made once per fade, shortly before it ends, not at every poll.
        const auto next = pace != nullptr ? juce::jlimit (pollIntervalMs, maxPacedIntervalMs, pace())
                                          : pollIntervalMs;

        if (getTimerInterval() != next)
            startTimer (next);
    }
    else if (getTimerInterval() < pollIntervalMs)
    {
        startTimer (pollIntervalMs);  // an expedited tick that the regular one had beaten
    }
    else if (getTimerInterval() > pollIntervalMs && quietTicks == 0)
    {
        startTimer (pollIntervalMs);  // a paced tick that found nothing: changes may come again
    }
    else if (++quietTicks == quietTicksBeforeIdle)
    {
        startTimer (idlePollIntervalMs);
    }
}
