#pragma once

#include <string>

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

/** Answers the "/get/hrtfFile" OSC query with the selected HRTF file's name.

    Requests arrive on UDP port 3860 of every IPv4 address; the framework's receiver thread
    (which sleeps until a datagram comes or the socket closes, see OSCReceiverWait.cpp) parses
    them and posts each message to the message thread, where a match becomes a change message
    to the processor, which composes the name and calls sendHrtfName. Replies go to
    port 3861 of the loopback address only, whatever the request's origin, so a request from
    the network cannot aim the plug-in at a third machine.

    The receiving socket is opened with address reuse: every instance on the machine binds
    the port, and the operating system picks which one receives a datagram. When the port is
    held by a program that did not ask for reuse, the instance simply receives nothing; every
    failure here is silent.
*/
class OSCHandler : public juce::OSCReceiver,
                   public juce::ChangeBroadcaster,
                   public juce::OSCReceiver::Listener<juce::OSCReceiver::MessageLoopCallback>
{
public:
    /** Opens both sockets and starts the receiver thread. [message thread] */
    OSCHandler();

    /** Stops the receiver thread and closes both sockets. */
    ~OSCHandler() override;

    /** A request matches "/get/hrtfFile" (trailing slashes ignored, case-sensitive, arguments
        ignored). Patterns holding OSC wildcards or lists are matched by the OSC 1.0 rules.
        [message thread]
    */
    void oscMessageReceived (const juce::OSCMessage& message) override;

    /** Sends "/zentrova/hrtf" with the name as its one string argument. [message thread] */
    void sendHrtfName (const juce::String& name);

    /** Whether an OSC address pattern, as its text, selects "/get/hrtfFile". [any thread] */
    static bool isHrtfFileRequest (const juce::String& addressPattern);

    /** The receiver thread's name; its socket wait is lengthened by name (OSCReceiverWait.cpp). */
    static constexpr auto receiverThreadName = "Zentrova OSC";

private:
    juce::OSCSender sender;

public:
    const int receivePort = 3860;
    const int sendPort = 3861;
    const std::string sendHost = "127.0.0.1";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCHandler)
};
