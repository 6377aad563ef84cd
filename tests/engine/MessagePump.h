#pragma once

#include <juce_events/juce_events.h>

#include <functional>

namespace juce
{
    // The framework's Linux message loop step; the test thread is the message thread, and the
    // build leaves out runDispatchLoopUntil (modal loops are off).
    bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
}

/** Runs the message loop on this thread until the condition holds or the time is up; returns
    the condition's last value. */
inline bool pumpMessagesUntil (const std::function<bool()>& condition, int timeoutMs = 60000)
{
    const auto end = juce::Time::getMillisecondCounter() + (juce::uint32) timeoutMs;
    while (! condition())
    {
        if (juce::Time::getMillisecondCounter() >= end)
            return false;
        if (! juce::dispatchNextMessageOnSystemQueue (true))
            juce::Thread::sleep (1);
    }
    return true;
}

/** Runs the message loop on this thread for the given time. */
inline void pumpMessagesFor (int ms)
{
    pumpMessagesUntil ([] { return false; }, ms);
}
