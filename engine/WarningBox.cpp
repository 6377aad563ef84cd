#include "WarningBox.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <iostream>
#include <mutex>

namespace
{
    std::mutex sinkLock;
    WarningBox::Sink sink;

    void printWarning (const juce::String& title, const juce::String& message)
    {
        std::cerr << "Zentrova warning: " << title << (message.isEmpty() ? "" : ": ") << message << std::endl;
    }

    void showOnMessageThread (const juce::String& title, const juce::String& message)
    {
        // Without a display the framework cannot make a window; a headless host still gets the text.
        if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        {
            printWarning (title, message);
            return;
        }

        juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, title, message, "OK");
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

    if (juce::MessageManager::getInstanceWithoutCreating() == nullptr)
    {
        printWarning (title, message);
        return;
    }

    juce::MessageManager::callAsync ([title, message] { showOnMessageThread (title, message); });
}

WarningBox::Sink WarningBox::setSink (Sink newSink)
{
    const std::lock_guard<std::mutex> lock (sinkLock);
    std::swap (sink, newSink);
    return newSink;
}

void WarningBox::print (const juce::String& title, const juce::String& message)
{
    printWarning (title, message);
}
