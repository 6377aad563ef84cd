#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <utility>
#include <vector>

#include <juce_events/juce_events.h>

#include "engine/MessageLoopTimer.h"

/** Moves parameter change handling off the audio thread.

    VST3 hosts deliver the automation that comes with a block on the audio thread, just before
    the block, and the change handlers then start file-list reads, SOFA lookups and impulse
    response builds that must not run there. A handler called on the audio thread only posts
    the parameter's index here (wait-free, no allocation); a message-thread timer runs the
    handlers for the posted indices (once per index, in the order of its last post; a handler
    reads its parameter's current value), and polls slowly once the host has sent no changes
    for a while. While the owner's engines would hold back what its handlers hand over (a
    moving source's responses wait for the cross-fade that runs), it waits for them instead.

    A thread counts as an audio thread once it has processed a block; its owner may also treat
    threads it has not seen yet as audio threads (a VST3 host applies a block's automation
    before the block). The message thread never defers: an offline host rendering on its main
    thread gains nothing by it. Nor does a thread while it prepares the processor, which must
    run every handler before the engine is prepared.
*/
class HandlerDeferral : private MessageLoopTimer
{
public:
    /** Runs the handler for one parameter index. [message thread] */
    using Handler = std::function<void (int parameterIndex)>;

    /** Runs every handler, when indices were lost to a full queue. [message thread] */
    using Resync = std::function<void()>;

    /** After a tick that ran handlers: for how many milliseconds the owner's engines would
        hold back what a handler hands over now (0: none). The next tick comes no sooner,
        and no later than maxPacedIntervalMs. [message thread] */
    using Pace = std::function<int()>;

    /** The longest a paced tick lets the other parameters' changes wait. */
    static constexpr int maxPacedIntervalMs = 50;

    HandlerDeferral (Handler handlerToRun, Resync resyncToRun, Pace paceToUse = nullptr);
    ~HandlerDeferral() override;

    /** Marks the calling thread as an audio thread, for good. [audio thread] */
    static void markCurrentThreadAsAudioThread() noexcept;

    /** True when a handler called now must not do its work here.
        unseenThreadsAreAudio: the owner's answer for a thread that has processed no block. */
    static bool mustDefer (bool unseenThreadsAreAudio = false) noexcept;

    /** While one exists, handlers on this thread run where they are called. */
    struct ScopedPreparing
    {
        ScopedPreparing() noexcept;
        ~ScopedPreparing() noexcept;
        const bool wasPreparing;
    };

    /** Queues one parameter index. Wait-free; never blocks or allocates. [audio thread] */
    void post (int parameterIndex) noexcept;

    /** Runs the handler once for each index queued now, in the order of each index's last
        post. [message thread] */
    void runPending();

    /** Whether any deferral of this module holds posts that have not run yet; offline hosts
        wait for them between blocks. [any thread] */
    static bool isAnyPostWaiting() noexcept;

    /** Whether this deferral holds posts whose handlers have not finished yet. [any thread] */
    bool hasWaitingPosts() const noexcept;

    /** Has this deferral run its waiting posts at its next tick, within a millisecond, rather
        than at its regular poll. [any thread that may make a system call] */
    void expedite() noexcept;

    /** Has every deferral of this module that holds posts run them at its next message-thread
        tick, within a millisecond, rather than at its regular poll: for offline hosts that
        wait for them. [any thread but the audio thread] */
    static void expediteWaitingPosts() noexcept;

private:
    friend struct HandlerDeferralTestAccess;

    void timerCallback() override;

    // Bounded multi-producer queue (sequence numbers per cell), so that two audio threads of
    // one host can post at once.
    static constexpr size_t capacity = 1024;

    struct Cell
    {
        std::atomic<size_t> sequence { 0 };
        int value = 0;
    };

    bool tryPush (int value) noexcept;
    bool tryPop (int& value) noexcept;

    std::array<Cell, capacity> cells;
    std::atomic<size_t> enqueuePos { 0 };
    std::atomic<size_t> dequeuePos { 0 };
    std::atomic<bool> overflowed { false };
    std::atomic<bool> handlersRunning { false };  // popped posts whose handlers have not returned
    std::atomic<int> postsLost { 0 };  // posts that found the queue full, counted in the module's total
    int quietTicks = 0;  // [message thread]
    std::vector<std::pair<int, int>> batch, latest;  // (index, order of its post) [message thread]

    Handler handler;
    Resync resync;
    Pace pace;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (HandlerDeferral)
};
