#pragma once

#include <juce_core/juce_core.h>

#include <functional>

/** Warning boxes that any thread may ask for, and the log they are kept in.

    Every warning is written to the log (standard error) at once, as one line with its title and
    message. The framework's alert windows live on the message thread, so the window is posted
    there and the caller goes on at once. A module shows one warning window at a time: what is
    asked for while it is open is not shown in a window of its own, and the open window says how
    many warnings followed it (the log has each). Where no display can be opened (a host running
    headless) the log alone has them.
*/
struct WarningBox
{
    /** [any thread] Logs a warning and shows it in a box with one "OK" button, without waiting
        for the user. */
    static void show (const juce::String& title, const juce::String& message);

    /** Receives the warnings in place of the boxes and the log, on the thread that asks for
        them; an empty function restores the boxes. Returns the sink it replaces. Tests use it
        to see what the user would see. [any thread]
    */
    using Sink = std::function<void (const juce::String& title, const juce::String& message)>;
    static Sink setSink (Sink newSink);

    /** show, unless a warning with this key was shown since the framework started in this
        module (a host that closes its last instance shuts the framework down, and its windows
        with it) and not forgotten since. [any thread] */
    static void showOnce (const juce::String& key, const juce::String& title, const juce::String& message);

    /** Lets the warning with this key be shown again, once the fault it reports has gone.
        [any thread] */
    static void forget (const juce::String& key);

    /** Writes a warning to the log as one line, "Zentrova warning: title: message", as a
        headless host shows it. [any thread] */
    static void print (const juce::String& title, const juce::String& message);

    /** Writes text to the log (standard error), each of its lines whole. [any thread] */
    static void log (const juce::String& text);
};

/** A number as messages write it: up to ten significant digits without trailing zeros
    (48000, 1234567.8, 1e+30), "NaN" or "infinity". [any thread] */
juce::String messageNumber (double value);

/** The same for a value held in single precision, to the seven digits it has (1e+30, not
    1.000000015e+30). [any thread] */
juce::String messageNumber (float value);
