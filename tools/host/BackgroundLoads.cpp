/*
 * Polls settled, handing idle a 2 ms slice between polls, until it holds (true) or timeLimitMs
 * passes (false).
 */
#include "BackgroundLoads.h"

#include <iostream>

#include <juce_core/juce_core.h>

bool waitForBackgroundWork (const std::function<bool()>& settled,
                            const std::function<void (int milliseconds)>& idle,
                            int timeLimitMs)
{
    constexpr auto pollMs = 2;
    const auto start = juce::Time::getMillisecondCounter();

    while (! settled())
    {
        // Unsigned subtraction keeps the elapsed time right even when the 32-bit millisecond
        // counter wraps.
        if (juce::Time::getMillisecondCounter() - start >= (juce::uint32) timeLimitMs)
        {
            std::cerr << "zentrova-host: warning: background work still running after "
                      << timeLimitMs / 1000 << " s; rendering on" << std::endl;
            return false;
        }

        idle (pollMs);
    }

    return true;
}
