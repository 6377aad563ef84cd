#pragma once

#include <atomic>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include <juce_events/juce_events.h>
#include <juce_osc/juce_osc.h>

#include "engine/MessageLoopTimer.h"

/** Answers the "/get/hrtfFile" OSC query with the selected HRTF file's name.

    Requests arrive on UDP port 3860 of every IPv4 address, so anyone on the network can send
    anything there. The handler therefore reads the socket on a thread of its own and gives
    each datagram a small, bounded amount of work: a bundle is dropped on its first byte (the
    query is not answered inside bundles), and a message is read only as far as its address
    pattern, which is matched against "/get/hrtfFile"; arguments are never parsed. Only a
    match reaches the message thread, where the requests that arrived before it are answered
    with one change message to the processor, which composes the name and calls sendHrtfName.
    Replies come in bursts of at most maxReplyBurst, then one per replyIntervalMs: a request
    beyond that is answered, with those that join it, as soon as the pace allows. A flood of
    datagrams thus costs the receiver thread a few microseconds each and the message thread at
    most a reply every replyIntervalMs, however many of them ask for the file.

    Replies go to port 3861 of the loopback address only, whatever the request's origin, so a
    request from the network cannot aim the plug-in at a third machine.

    The receiving socket is opened with address reuse: every instance on the machine binds
    the port, and the operating system picks which one receives a datagram. When the port is
    held by a program that did not ask for reuse, the instance simply receives nothing; every
    failure here is silent.
*/
class OSCHandler : public juce::ChangeBroadcaster,
                   private juce::Thread,
                   private juce::AsyncUpdater
{
public:
    /** Opens both sockets and starts the receiver thread. [message thread] */
    OSCHandler();

    /** Stops the receiver thread, waiting for it however long its current datagram takes
        (never long: the work per datagram is bounded), and closes both sockets.
    */
    ~OSCHandler() override;

    /** What the receiver does with one datagram: a request for the file leads to one change
        message on the message thread, together with any other request that comes before it
        is delivered; anything else is dropped. [receiver thread; any thread in tests]
    */
    void handleDatagram (const void* data, size_t size);

    /** Sends "/zentrova/hrtf" with the name as its one string argument. [message thread] */
    void sendHrtfName (const juce::String& name);

    /** Whether a datagram asks for the HRTF file: an OSC message (not a bundle) whose address
        pattern, the zero-terminated string it starts with, selects "/get/hrtfFile". Nothing
        after the pattern is looked at. [any thread]
    */
    static bool isHrtfFileRequestDatagram (const void* data, size_t size);

    /** Whether an OSC address pattern selects "/get/hrtfFile": trailing slashes ignored,
        case-sensitive, wildcards and lists matched by the OSC 1.0 rules. [any thread]
    */
    static bool isHrtfFileRequest (std::string_view addressPattern);

    /** How many datagrams the receiver thread has taken off the socket and finished with,
        answered or dropped, since construction. [any thread]
    */
    juce::uint64 getNumDatagramsHandled() const noexcept { return datagramsHandled.load(); }

    /** The receiver thread's name, as thread listings show it. */
    static constexpr auto receiverThreadName = "Zentrova OSC";

    /** Replies sent at once after a quiet spell, and the pace after them. */
    static constexpr int maxReplyBurst = 8;
    static constexpr double replyIntervalMs = 20.0;

private:
    void run() override;
    void handleAsyncUpdate() override;

    struct ReplyTimer : MessageLoopTimer
    {
        explicit ReplyTimer (OSCHandler& h) : handler (h) {}
        void timerCallback() override;
        OSCHandler& handler;
    };

    juce::OSCSender sender;
    int receiveSocket = -1;
    int wakeEvent = -1;
    std::vector<char> datagram;
    std::atomic<juce::uint64> datagramsHandled { 0 };

    // The reply pace. [message thread]
    ReplyTimer replyTimer { *this };
    double replyCredit = maxReplyBurst;
    double lastCreditUpdateMs = juce::Time::getMillisecondCounterHiRes();

public:
    const int receivePort = 3860;
    const int sendPort = 3861;
    const std::string sendHost = "127.0.0.1";

private:
    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (OSCHandler)
};
