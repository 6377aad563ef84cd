#include "OSCHandler.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <vector>

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
    constexpr auto requestAddress = "/get/hrtfFile";
    constexpr auto replyAddress = "/zentrova/hrtf";

    /** Larger than any UDP payload: a datagram is always read whole. */
    constexpr size_t maxDatagramBytes = 65536;

    std::vector<std::string_view> splitComponents (std::string_view address)
    {
        std::vector<std::string_view> parts;

        for (;;)
        {
            const auto slash = address.find ('/');
            parts.push_back (address.substr (0, slash));

            if (slash == std::string_view::npos)
                return parts;

            address.remove_prefix (slash + 1);
        }
    }

    bool inCharacterSet (std::string_view set, char c)
    {
        for (size_t i = 0; i < set.size(); ++i)
        {
            if (i + 2 < set.size() && set[i + 1] == '-')
            {
                const auto lo = std::min (set[i], set[i + 2]), hi = std::max (set[i], set[i + 2]);

                if (lo <= c && c <= hi)
                    return true;

                i += 2;
            }
            else if (set[i] == c)
            {
                return true;
            }
        }

        return false;
    }

    /** One component of an OSC 1.0 address pattern ('?', '*', "[a-z]", "[!abc]", "{foo,bar}")
        against one component of an address. It tracks the set of target positions reachable
        after each pattern element, so the time is the pattern's length times the target's:
        backtracking, as the framework's matcher does, takes exponential time on a pattern of
        many stars, and a pattern is whatever arrives from the network.
    */
    bool componentMatches (std::string_view pattern, std::string_view target)
    {
        const auto n = target.size();
        std::vector<char> reach (n + 1, 0), next (n + 1, 0);
        reach[0] = 1;

        for (size_t i = 0; i < pattern.size();)
        {
            std::fill (next.begin(), next.end(), 0);
            const auto c = pattern[i];

            if (c == '*')
            {
                for (size_t j = 0; j <= n; ++j)
                    next[j] = reach[j] || (j > 0 && next[j - 1]);

                // A run of stars matches what one star does.
                while (i < pattern.size() && pattern[i] == '*')
                    ++i;
            }
            else if (c == '[' || c == '{')
            {
                const auto close = pattern.find (c == '[' ? ']' : '}', i + 1);

                if (close == std::string_view::npos)
                    return false;

                auto body = pattern.substr (i + 1, close - i - 1);
                i = close + 1;

                if (c == '[')
                {
                    const bool negated = ! body.empty() && body[0] == '!';

                    if (negated)
                        body.remove_prefix (1);

                    for (size_t j = 0; j < n; ++j)
                        if (reach[j] && inCharacterSet (body, target[j]) != negated)
                            next[j + 1] = 1;
                }
                else
                {
                    std::vector<std::string_view> words;

                    for (;;)
                    {
                        const auto comma = body.find (',');
                        words.push_back (body.substr (0, comma));

                        if (comma == std::string_view::npos)
                            break;

                        body.remove_prefix (comma + 1);
                    }

                    for (size_t j = 0; j <= n; ++j)
                        if (reach[j])
                            for (const auto& word : words)
                                if (j + word.size() <= n && target.compare (j, word.size(), word) == 0)
                                    next[j + word.size()] = 1;
                }
            }
            else
            {
                for (size_t j = 0; j < n; ++j)
                    if (reach[j] && (c == '?' || target[j] == c))
                        next[j + 1] = 1;

                ++i;
            }

            reach.swap (next);

            if (std::find (reach.begin(), reach.end(), 1) == reach.end())
                return false;
        }

        return reach[n] != 0;
    }
}

//==============================================================================
OSCHandler::OSCHandler()
    : juce::Thread (receiverThreadName),
      datagram (maxDatagramBytes)
{
    sender.connect (sendHost, sendPort);

    receiveSocket = ::socket (AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    wakeEvent = ::eventfd (0, EFD_CLOEXEC | EFD_NONBLOCK);

    if (receiveSocket < 0 || wakeEvent < 0)
        return;

    const int on = 1;
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl (INADDR_ANY);
    address.sin_port = htons ((uint16_t) receivePort);

    if (::setsockopt (receiveSocket, SOL_SOCKET, SO_REUSEADDR, &on, sizeof (on)) != 0
        || ::bind (receiveSocket, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        ::close (receiveSocket);
        receiveSocket = -1;
        return;
    }

    startThread();
}

OSCHandler::~OSCHandler()
{
    // The thread sleeps in poll() on the socket and the wake event: the event ends the wait at
    // once, and a thread busy with a datagram finishes it first (bounded work), so waiting
    // without a time-out cannot hang, and the thread is gone before anything it uses.
    signalThreadShouldExit();

    if (wakeEvent >= 0)
    {
        const juce::uint64 one = 1;
        [[maybe_unused]] const auto written = ::write (wakeEvent, &one, sizeof (one));
    }

    stopThread (-1);
    cancelPendingUpdate();
    replyTimer.stopTimer();

    if (receiveSocket >= 0)
        ::close (receiveSocket);

    if (wakeEvent >= 0)
        ::close (wakeEvent);
}

void OSCHandler::run()
{
    pollfd waits[2] = { { receiveSocket, POLLIN, 0 }, { wakeEvent, POLLIN, 0 } };

    while (! threadShouldExit())
    {
        if (::poll (waits, 2, -1) < 0)
        {
            if (errno == EINTR)
                continue;

            return;
        }

        if (waits[1].revents != 0)
            return;

        // Everything waiting, one datagram at a time; a datagram longer than the buffer
        // (there is none over UDP) would be cut, which only drops it.
        while (! threadShouldExit())
        {
            const auto n = ::recv (receiveSocket, datagram.data(), datagram.size(), MSG_DONTWAIT);

            if (n < 0)
            {
                if (errno == EINTR)
                    continue;

                break; // nothing left (or an error the socket reports once)
            }

            handleDatagram (datagram.data(), (size_t) n);
            datagramsHandled.fetch_add (1);
        }
    }
}

bool OSCHandler::isHrtfFileRequest (std::string_view addressPattern)
{
    while (! addressPattern.empty() && addressPattern.back() == '/')
        addressPattern.remove_suffix (1);

    const auto pattern = splitComponents (addressPattern);
    const auto address = splitComponents (requestAddress);

    if (pattern.size() != address.size())
        return false;

    for (size_t i = 0; i < pattern.size(); ++i)
        if (! componentMatches (pattern[i], address[i]))
            return false;

    return true;
}

bool OSCHandler::isHrtfFileRequestDatagram (const void* data, size_t size)
{
    // An OSC message starts with its address pattern, which starts with '/'; a bundle starts
    // with "#bundle" and is not answered, however deep it nests.
    const auto* text = static_cast<const char*> (data);

    if (size == 0 || text[0] != '/')
        return false;

    const auto* end = static_cast<const char*> (std::memchr (text, 0, size));

    if (end == nullptr)
        return false;

    return isHrtfFileRequest (std::string_view (text, (size_t) (end - text)));
}

void OSCHandler::handleDatagram (const void* data, size_t size)
{
    // Requests coalesce here until the message thread takes them.
    if (isHrtfFileRequestDatagram (data, size))
        triggerAsyncUpdate();
}

void OSCHandler::handleAsyncUpdate()
{
    // Each reply lists the resource folder afresh: paced, so that a flood of requests cannot
    // keep the message thread busy. A request that finds the timer set is answered by it.
    if (replyTimer.isTimerRunning())
        return;

    const auto now = juce::Time::getMillisecondCounterHiRes();
    replyCredit = juce::jmin ((double) maxReplyBurst, replyCredit + (now - lastCreditUpdateMs) / replyIntervalMs);
    lastCreditUpdateMs = now;

    if (replyCredit >= 1.0)
    {
        replyCredit -= 1.0;
        sendSynchronousChangeMessage();
    }
    else
    {
        replyTimer.startTimer (juce::jmax (1, (int) std::ceil ((1.0 - replyCredit) * replyIntervalMs)));
    }
}

void OSCHandler::ReplyTimer::timerCallback()
{
    stopTimer();
    handler.handleAsyncUpdate();
}

void OSCHandler::sendHrtfName (const juce::String& name)
{
    // A failed send is dropped: the client asks again if it cares.
    sender.send (replyAddress, name);
}
