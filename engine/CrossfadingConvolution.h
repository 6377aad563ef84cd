#pragma once

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <atomic>
#include <memory>
#include <mutex>

#include "engine/ConvolutionLoader.h"
#include "engine/PartitionedConvolver.h"

/** Mono, zero-latency convolution whose impulse responses are built off the audio thread and
    cross-faded in over a settable time.

    A new response goes into a new PartitionedConvolver, built on the shared
    ConvolutionLoader thread. A later process call installs it; the new convolver takes over
    the input the old one has heard (when both are partitioned alike, as responses of one
    length are), so that it plays from its first sample what it would have played had it run
    all along, and the output then fades linearly from the old convolver to the new one over
    floor (sampleRate * duration) samples (0.05 s unless set); a length of 0 switches at once. While a fade runs, newer responses
    wait, and only the newest of them is installed after it: the loader builds it shortly
    before the fade ends instead of building each. Once that one is built, newer ones wait
    for the end of the fade it starts. Until the first response, a prepared convolution is
    silent; a response that follows silence (an empty one, or a restart) fades its input in
    over the same time instead, except offline, where one that follows an empty response
    before any sound came in plays at full weight at once. Before the first prepare it leaves
    the block untouched. An empty response gives silence. The last two convolvers let go are kept
    aside and refilled by the next builds of their size, so a moving source's builds allocate
    nothing.

    Threads: process and loadImpulseResponse run on the audio thread and never allocate, lock
    or wait. prepare and reset must not run at the same time as process (the host's contract
    for prepareToPlay and reset). setCrossfadeDuration may run on any thread.
*/
class CrossfadingConvolution : private ConvolutionLoader::Client
{
public:
    CrossfadingConvolution();
    ~CrossfadingConvolution() override;

    /** [preparing thread] Rebuilds the newest response for the new rate and block size and
        installs it without a fade. */
    void prepare (const juce::dsp::ProcessSpec& spec);

    /** [resetting thread] Clears the current convolver's past input and ends a running fade;
        a response still on its way is installed later as usual. */
    void reset() noexcept;

    /** [audio thread] Channel 0 of the block, in place. Blocks longer than the prepared
        maximum are processed in pieces; a bypassed context is left untouched. */
    void process (const juce::dsp::ProcessContextReplacing<float>& context, HeadTransformCache* cache = nullptr) noexcept;

    /** [any thread but the audio thread] Tells the loader that a response is on its way to
        loadImpulseResponse, so that it builds it as soon as it arrives. Returns the ticket to
        pass along with that response (or with a newer one that replaces it). */
    juce::uint32 announceImpulseResponse() noexcept;

    /** [audio thread] Queues channel 0 of ir (rate in Hz; 0 or the processing rate means no
        resampling) for building. The buffer is moved from only when the request was queued;
        false means the queue is full and the caller should try again at a later block.
        Without the ticket of an announcement, the response is built at the loader's next
        round, which may be a while (or by the next prepare). */
    bool loadImpulseResponse (juce::AudioBuffer<float>&& ir, double irSampleRate, juce::uint32 ticket = 0) noexcept;

    /** [audio thread] Starts anew, as a convolution that was not run for a while and whose
        past input and fade state are stale by now: silent from here until a response is
        installed, which fades in from silence. The next process call queues a rebuild of the
        newest response, built from silence, unless a newer one comes first; ticket is that of
        the announcement made for it. */
    void restartFromSilence (juce::uint32 ticket) noexcept;

    /** [any thread] Fade length for later response changes. Once prepared, it also ends a
        running fade: the next process call finishes it on the new response. */
    void setCrossfadeDuration (double seconds) noexcept;

    double getCrossfadeDuration() const noexcept { return crossfadeSeconds.load(); }

    /** [audio thread] Length of the response now playing (the newest one during a fade). */
    int getCurrentIrSize() const noexcept;

    /** [any thread but the audio thread] About how many milliseconds a response handed over
        now would be held back before it is built: until shortly before the end of the fade
        that runs now, or of the one that a response already on its way will start. 0 when it
        would be built at once. Updaters that look responses up on a timer look no sooner. */
    int msBeforeNextBuild() const noexcept;

    /** [any thread] While the host renders offline, its blocks come at no set pace, and the
        loader's clock tells nothing about where a fade is: a response held back for a fade is
        then built only once the fade has ended (when a waiting host asks isLoadPending), so
        that which response is built does not depend on how fast the blocks came. */
    void setOffline (bool isOffline) noexcept { offline.store (isOffline); }

    /** [audio thread] Whether a response installed now would play at once at full weight:
        offline, prepared, with nothing but an empty response and silence so far. */
    bool startsAtFullWeight() const noexcept
    {
        return active && offline.load (std::memory_order_relaxed) && ! silent && ! heardSound
               && previous == nullptr && ! fadingIn && current->getImpulseResponseLength() == 0;
    }

    /** [any thread but the audio thread] True while a queued response has not been built yet.
        A response held back during a fade counts once the fade has ended; asking then
        builds it at once. */
    bool isLoadPending() const noexcept;

private:
    friend struct CrossfadingConvolutionTestAccess;

    struct Request
    {
        juce::AudioBuffer<float> ir;
        double sampleRate = 0.0;
        juce::uint32 ticket = 0;
        bool rebuild = false;  // build the newest response again; ir stays empty
    };

    ConvolutionLoader::Outlook runBackgroundWork() override;
    bool isWorkPending() const override { return isLoadPending(); }
    bool takeNewestRequest();
    PartitionedConvolver* build();
    PartitionedConvolver* make (const float* ir, int numSamples);
    void destroy (PartitionedConvolver* convolver);
    void deleteRetired();
    void lookAhead (ConvolutionLoader::Outlook& outlook) const noexcept;
    int msUntilInstallable() const noexcept;
    int buildLeadMs() const noexcept { return 2 * blockPeriodMs.load() + 3; }
    int crossfadeMs() const noexcept;

    void processPiece (float* data, int numSamples, HeadTransformCache* cache) noexcept;
    bool queueRequest (juce::AudioBuffer<float>&& ir, double irSampleRate, juce::uint32 ticket, bool rebuild) noexcept;
    void installReady() noexcept;
    void endFade() noexcept;
    void retire (PartitionedConvolver* convolver) noexcept;
    int fadeLengthFor (double seconds) const noexcept;

    juce::SharedResourcePointer<ConvolutionLoader> loader;

    // audio -> loader: responses to build (emptied by the loader, so moving in frees nothing)
    static constexpr int requestSlots = 8;
    juce::AbstractFifo requestFifo { requestSlots };
    std::array<Request, requestSlots> requests;

    // loader -> audio: the newest built convolver; a newer one replaces it
    std::atomic<PartitionedConvolver*> ready { nullptr };

    // audio -> loader: convolvers to free
    static constexpr int retireSlots = 16;
    juce::AbstractFifo retireFifo { retireSlots };
    std::array<PartitionedConvolver*, retireSlots> retired {};
    PartitionedConvolver* stranded = nullptr;

    // guarded by buildLock: the newest response and what it is built for
    std::mutex buildLock;
    juce::AudioBuffer<float> newestIr;
    double newestIrRate = 0.0;
    double sampleRate = 0.0;
    int maxBlockSize = 0;
    bool prepared = false;
    // Written under buildLock; atomic so that a loader round with nothing queued can answer
    // without taking the lock.
    std::atomic<int> liveConvolvers { 0 };     // current, and whatever the audio side still holds or will retire
    std::array<std::unique_ptr<PartitionedConvolver>, 2> spares;  // the last ones let go, refilled by builds of their size
    std::atomic<juce::uint32> received { 0 };  // the newest ticket taken from the queue
    std::atomic<bool> building { false };
    std::atomic<bool> responseHeld { false };  // newestIr waits for the fade to near its end
    std::atomic<bool> offline { false };
    juce::uint32 holdUntilMs = 0;              // when it is built at the latest

    // updating threads -> loader: the newest ticket handed out, and when
    std::atomic<juce::uint32> announced { 0 };
    std::atomic<juce::uint32> announcedAtMs { 0 };
    std::atomic<int> blockPeriodMs { 1 };  // of the last prepare, rounded up
    const int stagger;  // sets this convolution's large stages apart from its neighbours'

    // audio side
    PartitionedConvolver* current = nullptr;
    PartitionedConvolver* previous = nullptr;
    int fadeLength = 0, fadePosition = 0;
    std::atomic<int> fadeMsLeft { 0 };  // audio -> loader and updaters, after every piece; 0 once ended
    juce::AudioBuffer<float> inputCopy, previousOutput;
    bool active = false;
    bool silent = false;            // restarted: current is stale, and nothing plays until the next install
    bool fadingIn = false;          // from silence: the input fades in, with no previous convolver
    bool heardSound = false;        // input other than silence came in since the last prepare or reset
    bool rebuildWaiting = false;    // a restart's rebuild request found the queue full
    juce::uint32 rebuildTicket = 0;

    std::atomic<double> crossfadeSeconds { 0.05 };
    std::atomic<bool> crossfadeChanged { false };

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (CrossfadingConvolution)
};
