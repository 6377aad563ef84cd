#include "OSCHandler.h"

#include <algorithm>
#include <vector>

namespace
{
    constexpr auto requestAddress = "/get/hrtfFile";
    constexpr auto replyAddress = "/zentrova/hrtf";

    std::vector<std::string> splitComponents (const std::string& address)
    {
        std::vector<std::string> parts (1);

        for (auto c : address)
        {
            if (c == '/')
                parts.emplace_back();
            else
                parts.back() += c;
        }

        return parts;
    }

    bool inCharacterSet (const std::string& set, char c)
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
    bool componentMatches (const std::string& pattern, const std::string& target)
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

                ++i;
            }
            else if (c == '[' || c == '{')
            {
                const auto close = pattern.find (c == '[' ? ']' : '}', i + 1);

                if (close == std::string::npos)
                    return false;

                auto body = pattern.substr (i + 1, close - i - 1);
                i = close + 1;

                if (c == '[')
                {
                    const bool negated = ! body.empty() && body[0] == '!';

                    if (negated)
                        body.erase (0, 1);

                    for (size_t j = 0; j < n; ++j)
                        if (reach[j] && inCharacterSet (body, target[j]) != negated)
                            next[j + 1] = 1;
                }
                else
                {
                    std::vector<std::string> words (1);

                    for (auto ch : body)
                    {
                        if (ch == ',')
                            words.emplace_back();
                        else
                            words.back() += ch;
                    }

                    for (size_t j = 0; j <= n; ++j)
                        if (reach[j])
                            for (const auto& word : words)
                                if (target.compare (j, word.size(), word) == 0 && j + word.size() <= n)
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
    : juce::OSCReceiver (receiverThreadName)
{
    connect (receivePort);
    sender.connect (sendHost, sendPort);
    addListener (this);
}

OSCHandler::~OSCHandler()
{
    // Stop the receiver thread before the broadcaster goes, so nothing is posted for it.
    removeListener (this);
    disconnect();
}

bool OSCHandler::isHrtfFileRequest (const juce::String& addressPattern)
{
    const auto pattern = splitComponents (addressPattern.trimCharactersAtEnd ("/").toStdString());
    const auto address = splitComponents (requestAddress);

    if (pattern.size() != address.size())
        return false;

    for (size_t i = 0; i < pattern.size(); ++i)
        if (! componentMatches (pattern[i], address[i]))
            return false;

    return true;
}

void OSCHandler::oscMessageReceived (const juce::OSCMessage& message)
{
    // The framework's own address type throws on wildcard and list characters; the text of
    // the pattern is matched here instead, so nothing can leave this callback.
    if (isHrtfFileRequest (message.getAddressPattern().toString()))
        sendChangeMessage();
}

void OSCHandler::sendHrtfName (const juce::String& name)
{
    // A failed send is dropped: the client asks again if it cares.
    sender.send (replyAddress, name);
}
