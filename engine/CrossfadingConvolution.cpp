#include "engine/CrossfadingConvolution.h"
#include "engine/ImpulseResponseResampler.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
    std::atomic<int> convolutionsMade { 0 };

    bool isSilence (const float* data, int numSamples) noexcept
    {
        return std::all_of (data, data + numSamples, [] (float x) { return x == 0.0f; });
    }

    /** A response recorded at another rate is brought to the processing rate with the same
        frequency response, by the resampler the SOFA data sets use. */
    juce::AudioBuffer<float> resampled (const juce::AudioBuffer<float>& ir, double irRate, double processingRate)
    {
        const ImpulseResponseResampler resampler (irRate, processingRate);
        juce::AudioBuffer<float> result (1, juce::jmax (1, resampler.getOutputLength (ir.getNumSamples())));
        result.clear();
        resampler.process (ir.getReadPointer (0), ir.getNumSamples(), result.getWritePointer (0));
        return result;
    }
}

//==============================================================================
CrossfadingConvolution::CrossfadingConvolution()
    : stagger (convolutionsMade++)
{
    loader->addClient (*this);
}

CrossfadingConvolution::~CrossfadingConvolution()
{
    loader->removeClient (*this);

    const std::lock_guard<std::mutex> lock (buildLock);
    deleteRetired();
    destroy (ready.exchange (nullptr));
    destroy (stranded);
    destroy (previous);
    destroy (current);
}

//==============================================================================
void CrossfadingConvolution::prepare (const juce::dsp::ProcessSpec& spec)
{
    const std::lock_guard<std::mutex> lock (buildLock);

    sampleRate = spec.sampleRate;
    maxBlockSize = juce::jmax (1, (int) spec.maximumBlockSize);
    prepared = true;
    blockPeriodMs = spec.sampleRate > 0.0 ? juce::jlimit (1, 1000, (int) std::ceil (maxBlockSize * 1000.0 / spec.sampleRate)) : 1;

    // Everything queued or built so far was meant for the old settings; the newest response,
    // held back or not, becomes the current one.
    takeNewestRequest();
    responseHeld.store (false);
    fadeMsLeft.store (0);
    destroy (ready.exchange (nullptr));
    deleteRetired();
    destroy (stranded);
    destroy (previous);
    destroy (current);
    stranded = previous = nullptr;

    current = build();
    fadePosition = 0;
    silent = fadingIn = rebuildWaiting = heardSound = false;
    crossfadeChanged.store (false);
    fadeLength = fadeLengthFor (crossfadeSeconds.load());

    inputCopy.setSize (1, maxBlockSize);
    previousOutput.setSize (1, maxBlockSize);
    active = true;
}

void CrossfadingConvolution::reset() noexcept
{
    if (! active)
        return;

    endFade();
    current->reset();
    heardSound = false;
}

void CrossfadingConvolution::setCrossfadeDuration (double seconds) noexcept
{
    crossfadeSeconds.store (std::isfinite (seconds) ? juce::jmax (0.0, seconds) : 0.0);
    crossfadeChanged.store (true);
}

int CrossfadingConvolution::fadeLengthFor (double seconds) const noexcept
{
    const auto samples = std::floor (sampleRate * seconds);
    return (int) juce::jlimit (0.0, (double) std::numeric_limits<int>::max(), samples);
}

int CrossfadingConvolution::getCurrentIrSize() const noexcept
{
    return current != nullptr ? current->getImpulseResponseLength() : 0;
}

bool CrossfadingConvolution::isLoadPending() const noexcept
{
    // The queue first: the loader raises `building` before it empties the queue, and holds a
    // response before it lowers `building`.
    if (requestFifo.getNumReady() > 0 || building.load())
        return true;

    // A response held back for a fade that has ended is due now: a host that waits for it
    // (an offline render runs its blocks faster than the loader's clock) gets it built at once.
    if (responseHeld.load() && fadeMsLeft.load() == 0)
    {
        loader->wake();
        return true;
    }

    return false;
}

//==============================================================================
juce::uint32 CrossfadingConvolution::announceImpulseResponse() noexcept
{
    announcedAtMs = juce::Time::getMillisecondCounter();
    const auto ticket = announced.fetch_add (1) + 1;

    // The response comes with the audio thread's next block: nothing to look for before, and
    // during a fade nothing until shortly before its end, when only the newest is built. An
    // updater that hands responses over faster than the loader takes them (an offline render
    // runs blocks back to back) gets a round now, before the queue fills and holds its newest
    // back.
    if (requestFifo.getNumReady() >= requestSlots / 2)
        loader->wake();
    else
        loader->wakeWithin (juce::jmax (msUntilInstallable(), blockPeriodMs.load() + 1));

    return ticket;
}

bool CrossfadingConvolution::loadImpulseResponse (juce::AudioBuffer<float>&& ir, double irSampleRate, juce::uint32 ticket) noexcept
{
    return queueRequest (std::move (ir), irSampleRate, ticket, false);
}

bool CrossfadingConvolution::queueRequest (juce::AudioBuffer<float>&& ir, double irSampleRate, juce::uint32 ticket, bool rebuild) noexcept
{
    if (requestFifo.getFreeSpace() == 0)
        return false;

    const auto scope = requestFifo.write (1);
    auto& request = requests[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)];

    // The slot is empty, so the move swaps in no memory that would have to be freed here.
    request.ir = std::move (ir);
    request.sampleRate = irSampleRate;
    request.ticket = ticket;
    request.rebuild = rebuild;
    return true;
}

void CrossfadingConvolution::restartFromSilence (juce::uint32 ticket) noexcept
{
    if (! active)
        return;

    // The convolvers hold input from before the pause, which must not be heard after it, and
    // clearing their histories here would cost the callback a pass over all their memory: a
    // fresh one is built from the newest response instead and fades in from silence.
    endFade();
    silent = true;
    rebuildTicket = ticket;
    rebuildWaiting = true;  // queued by the next piece, once it has looked for a response to install
}

void CrossfadingConvolution::process (const juce::dsp::ProcessContextReplacing<float>& context, HeadTransformCache* cache) noexcept
{
    if (! active || context.isBypassed)
        return;

    auto& block = context.getOutputBlock();
    jassert (block.getNumChannels() == 1);

    auto* data = block.getChannelPointer (0);
    const auto numSamples = (int) block.getNumSamples();

    for (int done = 0; done < numSamples; done += maxBlockSize)
        processPiece (data + done, juce::jmin (maxBlockSize, numSamples - done), cache);
}

void CrossfadingConvolution::processPiece (float* data, int numSamples, HeadTransformCache* cache) noexcept
{
    if (crossfadeChanged.exchange (false))
    {
        fadeLength = fadeLengthFor (crossfadeSeconds.load());
        endFade();
    }

    if (stranded != nullptr && retireFifo.getFreeSpace() > 0)
        retire (std::exchange (stranded, nullptr));

    if (previous == nullptr && ! fadingIn)
        installReady();

    // Queued after the look for a response to install, never before: otherwise a loader fast
    // enough to build it in between would have it installed a piece earlier than a slower one.
    if (rebuildWaiting)
        rebuildWaiting = ! queueRequest ({}, 0.0, rebuildTicket, true);

    // Looked at only until the first sound, which is usually the first sample.
    if (! heardSound)
        heardSound = ! isSilence (data, numSamples);

    if (silent)
    {
        juce::FloatVectorOperations::clear (data, numSamples);
        return;
    }

    if (previous == nullptr && ! fadingIn)
    {
        current->process (data, data, numSamples, cache);
        return;
    }

    // The new response's weight reaches 1 on the fade's last sample, as a linear ramp
    // stepped once per sample from the old response would.
    const auto fadeSamples = juce::jmin (numSamples, fadeLength - fadePosition);
    const auto step = 1.0 / fadeLength;
    auto* in = inputCopy.getWritePointer (0);

    if (fadingIn)
    {
        // From silence, the input fades in rather than the output: an output faded in over
        // a sound cut off at the install would carry the cut's click, rung out by the
        // response long after the fade. A faded-in input sounds like a sound faded in.
        juce::FloatVectorOperations::copy (in, data, numSamples);

        for (int i = 0; i < fadeSamples; ++i)
            in[i] *= (float) ((fadePosition + i + 1) * step);

        current->process (in, data, numSamples, cache);
    }
    else
    {
        // The new convolver first: the old one reads the input's spectra that it stores.
        auto* old = previousOutput.getWritePointer (0);
        juce::FloatVectorOperations::copy (in, data, numSamples);
        current->process (in, data, numSamples, cache);
        previous->process (in, old, numSamples, cache);

        for (int i = 0; i < fadeSamples; ++i)
        {
            const auto weight = (float) ((fadePosition + i + 1) * step);
            data[i] = data[i] * weight + old[i] * (1.0f - weight);
        }
    }

    fadePosition += fadeSamples;

    // Published once per piece, an install's included; rounded up, so 0 only once it ended.
    if (fadePosition >= fadeLength)
        endFade();
    else
        fadeMsLeft.store ((int) std::ceil ((fadeLength - fadePosition) * 1000.0 / sampleRate), std::memory_order_relaxed);
}

void CrossfadingConvolution::installReady() noexcept
{
    // Room for the convolver this install retires, so it never has to be freed here.
    if (retireFifo.getFreeSpace() < 2 || stranded != nullptr)
        return;

    if (auto* next = ready.exchange (nullptr))
    {
        // After a restart the current convolver is stale, and an empty one plays nothing:
        // the new one fades in from silence. Offline, a response that comes before any sound
        // has nothing to fade in over: it plays at once, as it would have from the start.
        const auto atOnce = startsAtFullWeight();
        const auto fromSilence = silent || current->getImpulseResponseLength() == 0;

        if (fromSilence)
        {
            retire (current);
        }
        else
        {
            // The new response carries on from the input heard so far, so that the fade
            // blends two complete outputs instead of cutting the old one's tail short.
            next->takeOverInputOf (*current);
            previous = current;
        }

        fadingIn = fromSilence && ! atOnce;
        silent = false;
        current = next;
        fadePosition = 0;

        if (fadeLength == 0 || atOnce)
            endFade();
    }
}

void CrossfadingConvolution::endFade() noexcept
{
    fadePosition = 0;
    fadingIn = false;
    fadeMsLeft.store (0, std::memory_order_relaxed);

    if (previous != nullptr)
        retire (std::exchange (previous, nullptr));
}

void CrossfadingConvolution::retire (PartitionedConvolver* convolver) noexcept
{
    if (retireFifo.getFreeSpace() == 0)
    {
        jassert (stranded == nullptr);
        stranded = convolver;
        return;
    }

    const auto scope = retireFifo.write (1);
    retired[(size_t) (scope.blockSize1 > 0 ? scope.startIndex1 : scope.startIndex2)] = convolver;
}

//==============================================================================
ConvolutionLoader::Outlook CrossfadingConvolution::runBackgroundWork()
{
    ConvolutionLoader::Outlook outlook;

    // Most rounds find most convolutions with nothing queued: they answer without the lock.
    if (requestFifo.getNumReady() == 0 && retireFifo.getNumReady() == 0 && ! responseHeld.load())
    {
        lookAhead (outlook);
        return outlook;
    }

    const std::lock_guard<std::mutex> lock (buildLock);

    deleteRetired();

    building.store (true);

    if (takeNewestRequest() && prepared && ! responseHeld.load())
    {
        responseHeld.store (true);
        holdUntilMs = juce::Time::getMillisecondCounter() + (juce::uint32) juce::jmax (0, msUntilInstallable());
    }

    if (responseHeld.load() && prepared)
    {
        const auto isOffline = offline.load();
        const auto waitMs = isOffline ? fadeMsLeft.load()
                                      : juce::jmin ((int) (holdUntilMs - juce::Time::getMillisecondCounter()), msUntilInstallable());

        // A millisecond is within the rounding of the fade's time left, and a round of its own
        // costs the loader a wake: built now, it is still in time. Offline, the host that waits
        // for the end of the fade wakes the loader; the round due then only backs it up.
        if (waitMs > (isOffline ? 0 : 1))
        {
            outlook.buildDueMs = waitMs;
        }
        else
        {
            destroy (ready.exchange (build()));
            responseHeld.store (false);
        }
    }

    building.store (false);

    lookAhead (outlook);
    return outlook;
}

int CrossfadingConvolution::msUntilInstallable() const noexcept
{
    // While a fade runs, only the newest response is installed after it, so a response built
    // earlier would only be replaced: a moving source hands one over at every step. Built one
    // block period and a margin before the fade ends (its end is known to within one block),
    // the newest is ready when the audio thread looks for it. Each round looks again, so a
    // fade that was shortened or reset, or an audio thread that outran the estimate, ends the
    // wait; one that stopped cannot prolong it past the first estimate.
    const auto msLeft = fadeMsLeft.load();

    if (msLeft <= 0)
        return 0;

    // One built for this fade's end but not installed yet fades in next: a newer response
    // waits for that fade too. Replacing it would cost a build, and with both spares still in
    // use an allocation, for a response a few milliseconds newer. Read after the fade, so that
    // an install in between can only make the estimate short, which ends the wait early.
    const auto nextFadeMs = ready.load() != nullptr ? crossfadeMs() : 0;
    return msLeft + nextFadeMs - buildLeadMs();
}

int CrossfadingConvolution::msBeforeNextBuild() const noexcept
{
    const auto msLeft = fadeMsLeft.load();
    const auto sinceAnnounced = juce::Time::getMillisecondCounter() - announcedAtMs.load();

    // An announcement counts only while its response can still be on its way: a convolution
    // that the audio thread does not run now never takes it.
    const auto onItsWay = ready.load() != nullptr || responseHeld.load() || requestFifo.getNumReady() > 0
                       || ((juce::int32) (announced.load() - received.load()) > 0
                           && sinceAnnounced < (juce::uint32) ConvolutionLoader::fastPollWindowMs);

    if (! onItsWay)
        return juce::jmax (0, msUntilInstallable());

    // It is installed when the running fade ends, or, with none, once the audio thread has
    // passed it on and the loader has built it; then its own fade runs.
    const auto installedInMs = msLeft > 0 ? msLeft : blockPeriodMs.load() + 1;
    return juce::jmax (0, installedInMs + crossfadeMs() - buildLeadMs());
}

int CrossfadingConvolution::crossfadeMs() const noexcept
{
    return (int) std::ceil (juce::jmin (crossfadeSeconds.load(), 3600.0) * 1000.0);
}

void CrossfadingConvolution::lookAhead (ConvolutionLoader::Outlook& outlook) const noexcept
{
    // Tickets count up from 0; the difference stays right when they wrap around.
    if ((juce::int32) (announced.load() - received.load()) > 0)
    {
        const auto age = juce::Time::getMillisecondCounter() - announcedAtMs.load();

        if (age < (juce::uint32) ConvolutionLoader::fastPollWindowMs)
        {
            outlook.responseComing = true;
            outlook.blockPeriodMs = blockPeriodMs.load();
        }
        else
            outlook.responseOverdue = true;
    }

    outlook.engineToFree = liveConvolvers.load() > 1;
}

bool CrossfadingConvolution::takeNewestRequest()
{
    const auto numReady = requestFifo.getNumReady();

    if (numReady == 0)
        return false;

    // Only the newest request matters; the older ones are freed here with the moves.
    requestFifo.read (numReady).forEach ([this] (int index)
    {
        auto& request = requests[(size_t) index];

        // A rebuild keeps the newest response: built again, it starts from silence.
        if (! request.rebuild)
        {
            newestIr = std::move (request.ir);
            newestIrRate = request.sampleRate;
        }

        if ((juce::int32) (request.ticket - received.load()) > 0)
            received.store (request.ticket);

        request.ir = juce::AudioBuffer<float>();
    });

    return true;
}

PartitionedConvolver* CrossfadingConvolution::build()
{
    ++liveConvolvers;

    if (newestIr.getNumChannels() == 0 || newestIr.getNumSamples() == 0)
        return make (nullptr, 0);

    if (newestIrRate > 0.0 && sampleRate > 0.0 && newestIrRate != sampleRate)
    {
        const auto ir = resampled (newestIr, newestIrRate, sampleRate);
        return make (ir.getReadPointer (0), ir.getNumSamples());
    }

    return make (newestIr.getReadPointer (0), newestIr.getNumSamples());
}

PartitionedConvolver* CrossfadingConvolution::make (const float* ir, int numSamples)
{
    // A moving source hands over responses of one length many times a second. Refilling a
    // convolver put aside spares the allocator a round trip to the system: a new one of a
    // room channel's size spends most of its build faulting in and zeroing fresh pages.
    for (auto& spare : spares)
        if (spare != nullptr && spare->reload (ir, numSamples, maxBlockSize))
            return spare.release();

    return new PartitionedConvolver (ir, numSamples, maxBlockSize, stagger);
}

void CrossfadingConvolution::destroy (PartitionedConvolver* convolver)
{
    if (convolver == nullptr)
        return;

    --liveConvolvers;

    // Two, because a fade's end returns the old engine while the build that replaced a
    // never-installed one has returned that: the newest are the likeliest to match.
    std::swap (spares[0], spares[1]);
    spares[0].reset (convolver);
}

void CrossfadingConvolution::deleteRetired()
{
    const auto numReady = retireFifo.getNumReady();

    retireFifo.read (numReady).forEach ([this] (int index)
    {
        destroy (std::exchange (retired[(size_t) index], nullptr));
    });
}
