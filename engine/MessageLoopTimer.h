#pragma once

#include <juce_events/juce_events.h>

#include <atomic>
#include <memory>

/** A periodic callback on the message thread that wakes that thread once per tick and nothing
    at all while it is stopped.

    The framework's timers share a thread of their own, which, once started, wakes at least
    every 100 ms for as long as the module is loaded, and several times for every callback (it
    posts a message and waits until the message thread has run it). This timer is a Linux
    timerfd that the message thread's event loop polls beside its other descriptors (posted
    messages, window events): the kernel wakes the message thread itself when a tick is due.
    When a VST3 host drives the event loop, the descriptor is registered with the host's run
    loop like the framework's own.

    Constructing and destroying it change the event loop's set of descriptors, under the event
    loop's own lock, on whichever thread creates or destroys the owner. A derived object must be
    destroyed where none of its callbacks can be running: on the message thread, or while that
    thread is locked (the processor holds a juce::MessageManagerLock while it is destroyed
    elsewhere). startTimer and stopTimer may be called from any thread and never wait for a
    callback, so they may be called with the owner's own locks held, from the callback too.
    Ticks that fall due while the message thread is busy arrive as one callback.
*/
class MessageLoopTimer
{
public:
    MessageLoopTimer();
    virtual ~MessageLoopTimer();

    /** (Re)starts the countdown: the first callback comes intervalMs from now. Values below
        1 are taken as 1. [any thread] */
    void startTimer (int intervalMs) noexcept;

    /** Stops the ticks. Called on the message thread, no callback follows; from another
        thread, one that the message thread has already begun may still run. [any thread] */
    void stopTimer() noexcept;

    bool isTimerRunning() const noexcept { return interval.load() > 0; }

    /** The period in milliseconds, 0 while stopped. */
    int getTimerInterval() const noexcept { return interval.load(); }

    /** [message thread] */
    virtual void timerCallback() = 0;

    /** Runs, here and now, the callback of every timer of this module whose tick is due, as
        the event loop would, after waiting up to waitMs for one to fall due. For a caller that
        holds the message thread up while it waits for what those callbacks bring about (an
        offline host that processes on its message thread). A timer whose callback is running
        already is left alone. [message thread]
    */
    static void runDueTimersHere (int waitMs);

    /** The descriptor's side of a timer, which the event loop's callback shares. */
    struct Target;

private:
    void arm (int intervalMs) noexcept;

    // Shared with the event loop's callback, so that the descriptor stays open while a
    // callback that the event loop already took is still to run.
    std::shared_ptr<Target> target;
    std::atomic<int> interval { 0 };

    JUCE_DECLARE_NON_COPYABLE (MessageLoopTimer)
};
