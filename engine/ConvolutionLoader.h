#pragma once

#include <juce_core/juce_core.h>

#include <atomic>
#include <mutex>
#include <vector>

/** The background thread that builds convolution engines and frees retired ones.

    One loader serves every CrossfadingConvolution in the process (they hold it through a
    juce::SharedResourcePointer), so a plug-in instance with its 29 convolutions adds one
    thread, not 29. The audio thread never talks to the loader: each convolution leaves its
    requests in its own wait-free queues, and the loader looks at them in rounds.

    While nothing changes the loader sleeps. Whoever is about to send a response through the
    audio thread tells it beforehand when the response should have arrived, one block period
    of that convolution from now (wakeWithin, from a thread that may make a system call): a
    kernel timer wakes it then, not at once, when nothing could have arrived yet. It then looks
    once per block period (a millisecond or more) until that response has arrived and is built.
    A response that arrives while its convolution cross-fades is held back until shortly before
    the fade ends, when only the newest of those held is built; the loader sleeps until then.
    Engines that the audio thread retires are collected by the next round that runs anyway, or
    by a round every slowPollMs while any are still out. A response that has not arrived within
    fastPollWindowMs of its announcement belongs to a convolution that the audio thread does
    not run now (a decoder channel above the reverb order, a host that stopped processing): it
    keeps no fast poll going, and the loader looks for it only every stalledPollMs.
*/
class ConvolutionLoader : private juce::Thread,
                          private juce::Thread::Listener
{
public:
    /** What a client still expects of the loader after a round. */
    struct Outlook
    {
        bool responseComing = false;   // a response announced within fastPollWindowMs has not arrived yet
        int blockPeriodMs = 0;         // if so, how often its audio thread runs a block, in whole ms (at least 1)
        bool responseOverdue = false;  // one announced before that has not arrived either
        bool engineToFree = false;     // an engine it built will come back to be freed
        int buildDueMs = 0;            // > 0: a response it holds back is to be built in this many ms
    };

    class Client
    {
    public:
        virtual ~Client() = default;

        /** [loader thread] Builds what the client's queues ask for and frees what they return. */
        virtual Outlook runBackgroundWork() = 0;

        /** [any thread] Whether work is queued for the loader or running on it. */
        virtual bool isWorkPending() const { return false; }
    };

    ConvolutionLoader();
    ~ConvolutionLoader() override;

    /** [owner's thread] */
    void addClient (Client& client);

    /** [owner's thread] Returns once the loader no longer runs the client's work. */
    void removeClient (Client& client);

    /** [any thread but the audio thread] Starts a round now. */
    void wake() noexcept;

    /** [any thread but the audio thread] Starts a round within ms milliseconds (at least 1),
        or sooner when one is due sooner anyway. */
    void wakeWithin (int ms) noexcept;

    /** For how long after an announcement the loader looks for the response at the block
        period (the audio thread may not be running that convolution). */
    static constexpr int fastPollWindowMs = 250;

    /** The round that collects retired engines; it runs only while some are out. */
    static constexpr int slowPollMs = 100;

    /** The round that looks for responses announced long ago. */
    static constexpr int stalledPollMs = 1000;

    /** [any thread] Whether any client has work queued or running; waits for a round under
        way. For offline hosts that must not render before the engines are built. */
    bool isAnyWorkPending();

private:
    void run() override;
    void exitSignalSent() override { wake(); }

    /** Sleeps until woken, the scheduled round is due, or timeoutMs (-1: no limit) passed. */
    void waitForRound (int timeoutMs);

    // Woken through descriptors: an eventfd for "now" and a timerfd for "within".
    const int wakeFd, timerFd;
    std::atomic<juce::uint32> wakeDueAtMs { 0 };  // when the timerfd fires (millisecond counter); 0: not set

    std::mutex clientsLock;
    std::vector<Client*> clients;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ConvolutionLoader)
};
