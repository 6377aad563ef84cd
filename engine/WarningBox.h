#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Warning boxes that any thread may ask for.

    The framework's alert windows live on the message thread, so a request is posted there and
    the caller goes on at once. Where no display can be opened (a host running headless) the
    text goes to standard error instead.
*/
struct WarningBox
{
    /** [any thread] Shows a warning box with one "OK" button, without waiting for the user. */
    static void show (const juce::String& title, const juce::String& message);

    /** Receives the warnings in place of the boxes, on the thread that asks for them; an empty
        function restores the boxes. Returns the sink it replaces. Tests use it to see what the
        user would see. [any thread]
    */
    using Sink = std::function<void (const juce::String& title, const juce::String& message)>;
    static Sink setSink (Sink newSink);

    /** Writes a warning as one line to standard error, as a headless host shows it. */
    static void print (const juce::String& title, const juce::String& message);
};
