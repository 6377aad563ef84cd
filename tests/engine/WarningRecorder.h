/*
 * Replaces WarningBox's sink for the recorder's lifetime, storing each title and message pair
 * under a mutex since warnings may arrive from any thread; get returns a copy. The destructor
 * restores the previous sink, so nested recorders must end in reverse order.
 */
#pragma once

#include "engine/WarningBox.h"

#include <mutex>
#include <utility>
#include <vector>

/** Collects the warnings that would reach the user while it exists. */
class WarningRecorder
{
public:
    WarningRecorder()
    {
        previous = WarningBox::setSink ([this] (const juce::String& title, const juce::String& message)
        {
            const std::lock_guard<std::mutex> lock (mutex);
            warnings.emplace_back (title, message);
        });
    }

    ~WarningRecorder() { WarningBox::setSink (std::move (previous)); }

    std::vector<std::pair<juce::String, juce::String>> get() const
    {
        const std::lock_guard<std::mutex> lock (mutex);
        return warnings;
    }

private:
    WarningBox::Sink previous;
    mutable std::mutex mutex;
    std::vector<std::pair<juce::String, juce::String>> warnings;
};
