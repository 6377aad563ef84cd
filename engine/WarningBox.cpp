#include "WarningBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>
#include <cstdio>
#include <mutex>

namespace
{
    std::mutex sinkLock;
    WarningBox::Sink sink;

    /** The one warning window of this module, and the warnings that came while it was open.
        [message thread] */
    struct OpenWarning
    {
        juce::Component::SafePointer<juce::AlertWindow> window;
        juce::String message;
        int following = 0;
    };

    OpenWarning& openWarning()
    {
        static OpenWarning open;
        return open;
    }

    /** The keys of the warnings shown once, for as long as the framework runs in this module. */
    class ShownOnce : public juce::DeletedAtShutdown
    {
    public:
        ~ShownOnce() override { clearSingletonInstance(); }

        /** Adds the key; false when it was there. */
        bool add (const juce::String& key)
        {
            const std::lock_guard<std::mutex> lock (keysLock);
            return keys.addIfNotAlreadyThere (key);
        }

        void remove (const juce::String& key)
        {
            const std::lock_guard<std::mutex> lock (keysLock);
            keys.removeString (key);
        }

        JUCE_DECLARE_SINGLETON (ShownOnce, false)

    private:
        std::mutex keysLock;
        juce::StringArray keys;
    };

    juce::String followingText (int count)
    {
        return juce::String (count) + (count == 1 ? " more warning" : " more warnings")
             + " followed; the log (standard error) lists each.";
    }

    void showOnMessageThread (const juce::String& title, const juce::String& message)
    {
        // Without a display the framework cannot make a window; the log has the text.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
            return;

        // A burst of failures (a missing data folder, a host trying rate after rate) would open
        // a window for each, hundreds of them, and stall the host: the open one counts them.
        auto& open = openWarning();
        if (open.window != nullptr)
        {
            ++open.following;
            open.window->setMessage (open.message + "\n\n" + followingText (open.following));
            return;
        }

        auto* window = juce::LookAndFeel::getDefaultLookAndFeel().createAlertWindow (
            title, message, "OK", {}, {}, juce::MessageBoxIconType::WarningIcon, 1, nullptr);

        open.window = window;
        open.message = message;
        open.following = 0;
        window->enterModalState (true, nullptr, true);
    }
}

void WarningBox::show (const juce::String& title, const juce::String& message)
{
    {
        const std::lock_guard<std::mutex> lock (sinkLock);
        if (sink)
        {
            sink (title, message);
            return;
        }
    }

    print (title, message);

    if (juce::MessageManager::getInstanceWithoutCreating() != nullptr)
        juce::MessageManager::callAsync ([title, message] { showOnMessageThread (title, message); });
}

JUCE_IMPLEMENT_SINGLETON (ShownOnce)

void WarningBox::showOnce (const juce::String& key, const juce::String& title, const juce::String& message)
{
    if (ShownOnce::getInstance()->add (key))
        show (title, message);
}

void WarningBox::forget (const juce::String& key)
{
    ShownOnce::getInstance()->remove (key);
}

WarningBox::Sink WarningBox::setSink (Sink newSink)
{
    const std::lock_guard<std::mutex> lock (sinkLock);
    std::swap (sink, newSink);
    return newSink;
}

void WarningBox::print (const juce::String& title, const juce::String& message)
{
    // One line in the log, whatever the message holds.
    const auto oneLine = message.replace ("\r\n", ": ").replace ("\n\n", ": ").replace ("\n", ": ");
    log ("Zentrova warning: " + title + (oneLine.isEmpty() ? "" : ": ") + oneLine);
}

void WarningBox::log (const juce::String& text)
{
    // One write per report, so that lines of several threads or instances do not interleave.
    const auto whole = text.trimEnd() + "\n";
    std::fputs (whole.toRawUTF8(), stderr);
    std::fflush (stderr);
}

namespace
{
    juce::String formatNumber (double value, int significantDigits)
    {
        if (std::isnan (value))
            return "NaN";
        if (std::isinf (value))
            return value > 0 ? "infinity" : "-infinity";

        char text[32];
        std::snprintf (text, sizeof (text), "%.*g", significantDigits, value);
        return text;
    }
}

juce::String messageNumber (double value)
{
    return formatNumber (value, 10);
}

juce::String messageNumber (float value)
{
    return formatNumber ((double) value, 7);
}
