#pragma once

#include <juce_events/juce_events.h>

/** Answers the "/get/hrtfFile" OSC query with the selected HRTF file's name.

    The network side is not built yet: no socket is opened and no request arrives, so the
    processor never receives a change message from it.
*/
class OSCHandler : public juce::ChangeBroadcaster
{
public:
    OSCHandler() = default;
    ~OSCHandler() override = default;

    /** Sends the reply. [message thread] */
    void sendHrtfName (const juce::String& name);

    const int receivePort = 3860;
    const int sendPort = 3861;

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCHandler)
};
