#include "PluginProcessor.h"

#include "engine/MessageLoopTimer.h"
#include "engine/SofaHandler.h"
#include "HandlerDeferral.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <utility>
#include <vector>

#include "Decibels.h"
#include "editor/PluginEditor.h"

namespace
{
    bool isOn (const SwitchParameter* p) noexcept { return p->get(); }

    std::atomic<int> blocksRenderedWithoutTheirData { 0 };

    // Every processor of the module, for hosts that ask the module rather than an instance.
    std::mutex instancesLock;
    std::vector<PluginProcessor*> instances;

    // The VST 2.4 interface's process-level question and its offline answer.
    constexpr juce::int32 vst2GetCurrentProcessLevel = 23;
    constexpr juce::pointer_sized_int vst2ProcessLevelOffline = 4;
}

int PluginProcessor::getBlocksRenderedWithoutTheirData() noexcept
{
    return blocksRenderedWithoutTheirData.load();
}

// A host that renders through the module asks this after its render: a block that gave up
// waiting for its data rendered something other than what was asked for.
extern "C" __attribute__ ((visibility ("default"))) int zentrovaBlocksRenderedWithoutTheirData()
{
    return PluginProcessor::getBlocksRenderedWithoutTheirData();
}

//==============================================================================
PluginProcessor::PluginProcessor()
{
    registerParameters();
    oscHandler.addChangeListener (this);

    const std::lock_guard<std::mutex> lock (instancesLock);
    instances.push_back (this);
}

PluginProcessor::~PluginProcessor()
{
    {
        const std::lock_guard<std::mutex> lock (instancesLock);
        instances.erase (std::remove (instances.begin(), instances.end(), this), instances.end());
    }

    // On Linux the plug-in's message thread runs beside the host's threads (its own under
    // Unity, the framework's under VST2 and VST3), and a host may release an instance from any
    // of them. The VST2 wrapper already holds the lock here; the lock is re-entrant.
    const bool hosted = wrapperType == wrapperType_Unity || wrapperType == wrapperType_VST3 || wrapperType == wrapperType_VST;

    if (hosted && juce::MessageManager::getInstanceWithoutCreating() != nullptr
        && ! juce::MessageManager::existsAndIsCurrentThread())
        destructionLock = std::make_unique<juce::MessageManagerLock>();
}

//==============================================================================
const juce::String PluginProcessor::getName() const { return "Zentrova"; }
double PluginProcessor::getTailLengthSeconds() const { return 2.0; }
bool PluginProcessor::acceptsMidi() const { return false; }
bool PluginProcessor::producesMidi() const { return false; }
int PluginProcessor::getNumPrograms() { return 1; }
int PluginProcessor::getCurrentProgram() { return 0; }
void PluginProcessor::setCurrentProgram (int) {}
// VST3 validators reject a program without a name; nothing stored refers to it.
const juce::String PluginProcessor::getProgramName (int) { return "Default"; }
void PluginProcessor::changeProgramName (int, const juce::String&) {}

bool PluginProcessor::hasEditor() const
{
    return wrapperType != wrapperType_Unity;
}

juce::AudioProcessorEditor* PluginProcessor::createEditor()
{
    return new PluginEditor (*this);
}

//==============================================================================
void PluginProcessor::prepareToPlay (double sampleRate, int samplesPerBlock)
{
    // Every handler runs here and now, before the engine learns the new rate, whichever
    // thread the host prepares on.
    const HandlerDeferral::ScopedPreparing preparing;

    applyAllParameters();

    renderer.prepare (sampleRate, samplesPerBlock);
    ildModel.prepare (sampleRate, samplesPerBlock);
    roomReverb.prepare (sampleRate, samplesPerBlock);
    decoder.prepare (sampleRate, samplesPerBlock);
    equaliser.prepare (sampleRate, samplesPerBlock);

    wetBuffer.setSize (2, samplesPerBlock);
    reverbSendBuffer.setSize (2, samplesPerBlock);
    dryBuffer.setSize (2, samplesPerBlock);
    ambisonicBuffer.setSize (9, samplesPerBlock);

    updateSourcePosition();
    blockSincePrepare = false;
    distanceGainApplied = false;
    preparedSampleRate = sampleRate;
    hostPace.prepare (sampleRate, samplesPerBlock);
    prepared = true;

    // A host may render right after preparing, faster than real time, and cannot be told from
    // a real-time one before its third block: what the parameters started (loads, builds) is
    // waited for here, off the audio thread, so that its first block is already right. What
    // the handlers, the loads' callbacks and the engine's preparation handed to the
    // convolutions is passed on now, not after the first block, which then installs it; a few
    // rounds cover responses that a finished load hands over in turn.
    // A host that prepares while the message thread waits for it (from its audio thread) is
    // not held up for long: its blocks wait, if offline, once the thread runs. Handlers handed
    // over before are not waited for: every handler has just run. Unity creates its effects on
    // its mixer's thread and has no offline mode to serve: nothing waits there.
    {
        const auto waits = wrapperType != wrapperType_Unity;
        const auto start = juce::Time::getMillisecondCounter();

        for (int round = 0; round < 4; ++round)
        {
            const auto spentMs = (int) (juce::Time::getMillisecondCounter() - start);

            if (waits && ! waitUntilBackgroundWorkEnds (juce::jmin (offlineWaitLimitMs.load(), maxPrepareWaitMs) - spentMs, false))
                break;

            if (! passPendingResponsesOn())
                break;
        }
    }
}

void PluginProcessor::releaseResources() {}

void PluginProcessor::reset()
{
    renderer.reset();
    ildModel.reset();
    roomReverb.reset();
    decoder.reset();
}

//==============================================================================
void PluginProcessor::processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    HandlerDeferral::markCurrentThreadAsAudioThread();

    // Only a VST3 host is told values kept (reportKeptValue); elsewhere asking costs a call
    // into the host per block.
    if (wrapperType == wrapperType_VST3)
        if (auto* head = getPlayHead())
            if (const auto position = head->getPosition())
                hostPlaying = position->getIsPlaying();

    const auto n = buffer.getNumSamples();

    // Blocks longer than prepared (and every block before preparation) pass untouched:
    // nothing may be resized on the audio thread.
    if (isOn (bypass) || dryBuffer.getNumSamples() < n || n == 0)
        return;

    if (! blockSincePrepare.load (std::memory_order_relaxed))
        blockSincePrepare.store (true, std::memory_order_relaxed);

    // A step of the micro-oscillation sends the position again; offline, this block waits for it.
    if (microOscillations.advance (n, preparedSampleRate))
        handlerDeferral.post (azimuth->getParameterIndex());

    // Offline, a block may wait, and must: nothing else makes the render independent of how
    // fast the background threads ran.
    const auto offline = rendersOffline (n);

    // Until the host's pace is known, the convolutions take their responses as for an offline
    // host, which the blocks right after preparing may serve; nothing waits for them.
    if ((offline || hostPace.isUndecided()) != convolutionsOffline)
        setConvolutionsOffline (! convolutionsOffline);

    // A change handed over in those blocks waits in its slot until the first block whose pace
    // is known has run. An offline host has it built and installed a block after its
    // hand-over, a fast host that is not yet waited for only once its handler has run at the
    // first wait; the start of the first fade then differs, and a moving source's later
    // responses, each installed when the fade before it ends, keep that offset to the end.
    // Held, the newest change installs one block after the first decided one either way.
    if (hostPace.isUndecided() != slotResponsesHeld)
    {
        slotResponsesHeld = ! slotResponsesHeld;
        anySlot ([held = slotResponsesHeld] (ConvolutionSlot& slot)
        {
            slot.holdResponses (held);
            return false;
        });
    }

    if (offline)
    {
        offlineBlocks.fetch_add (1, std::memory_order_relaxed);
        waitForBackgroundWork();
    }

    const auto numChannels = buffer.getNumChannels();

    // A sample that is not a finite number would stay in every filter, delay line and
    // convolution it reaches and silence them for as long as they remember it: it enters the
    // chain as silence, dry path included, and affects only its own place in the output.
    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
            data[i] = std::isfinite (data[i]) ? data[i] : 0.0f;
    }

    for (int ch = 0; ch < 2; ++ch)
        dryBuffer.copyFrom (ch, 0, buffer, ch, 0, n);

    if (getTotalNumInputChannels() == 2)
    {
        if (channelMapping->getPlainValue() == 2)
        {
            buffer.copyFrom (0, 0, buffer, 1, 0, n);
        }
        else if (channelMapping->getPlainValue() == 3)
        {
            buffer.addFrom (0, 0, buffer, 1, 0, n);
            buffer.applyGain (0.5f);
        }
    }

    wetView.setDataToReferTo (wetBuffer.getArrayOfWritePointers(), wetBuffer.getNumChannels(), n);
    sendView.setDataToReferTo (reverbSendBuffer.getArrayOfWritePointers(), reverbSendBuffer.getNumChannels(), n);

    buffer.applyGain (decibelsToGain (gain->getPlainValue()));
    sendView.copyFrom (0, 0, buffer, 0, 0, n);

    if (! isOn (bypassDistGain))
    {
        const auto dMin = minDistance->getPlainValue();
        const auto dMax = maxDistance->getPlainValue();
        const auto e = distGainExponent->getPlainValue();
        const auto d = std::fmin (dMax, std::fmax (dMin, distance->getPlainValue()));
        const auto target = std::pow (dMin, e) / std::pow (d, e);
        const auto sendTarget = std::sqrt (target);

        // Offline (or while the host's pace is unknown), the first block plays the data it
        // waited for at full weight, as the convolutions do: the distance gain too starts
        // where it is set, not faded in from 0.
        if (convolutionsOffline && ! distanceGainApplied)
        {
            lastDistanceGain = target;
            lastSendDistanceGain = sendTarget;
        }

        distanceGainApplied = true;

        if (target == lastDistanceGain)
        {
            buffer.applyGain (lastDistanceGain);
            sendView.applyGain (lastSendDistanceGain);
        }
        else
        {
            for (int ch = 0; ch < numChannels; ++ch)
                buffer.applyGainRamp (ch, 0, n, lastDistanceGain, target);

            for (int ch = 0; ch < sendView.getNumChannels(); ++ch)
                sendView.applyGainRamp (ch, 0, n, lastSendDistanceGain, sendTarget);

            lastDistanceGain = target;
            lastSendDistanceGain = sendTarget;
        }
    }

    renderer.process (buffer, wetView);

    if (! isOn (bypassIld))
        ildModel.process (wetView);

    if (! isOn (bypassReverb))
    {
        ambisonicView.setDataToReferTo (ambisonicBuffer.getArrayOfWritePointers(), ambisonicBuffer.getNumChannels(), n);
        roomReverb.process (sendView, ambisonicView);
        decoder.process (ambisonicView, sendView);
        reverbSendBuffer.applyGain (decibelsToGain (reverbGain->getPlainValue()));
        equaliser.process (sendView);

        if (isOn (reverbOnly))
            wetBuffer.clear();

        for (int ch = 0; ch < 2; ++ch)
            wetBuffer.addFrom (ch, 0, reverbSendBuffer, ch, 0, n);
    }

    const auto wetFraction = std::fmin (1.0, std::fmax (0.0, (double) wet->getPlainValue() / 100.0));
    dryBuffer.applyGain ((float) (1.0 - wetFraction));
    wetBuffer.applyGain ((float) wetFraction);

    for (int ch = 0; ch < 2; ++ch)
    {
        buffer.copyFrom (ch, 0, wetBuffer, ch, 0, n);
        buffer.addFrom (ch, 0, dryBuffer, ch, 0, n);
    }

    // Hard clip. A sample that is not finite cannot be clipped to anything meaningful, so it
    // becomes silence and counts as clipped.
    bool clipped = false;

    for (int ch = 0; ch < numChannels; ++ch)
    {
        auto* data = buffer.getWritePointer (ch);

        for (int i = 0; i < n; ++i)
        {
            const auto s = data[i];

            if (! std::isfinite (s))       { data[i] = 0.0f;  clipped = true; }
            else if (s > 1.0f)             { data[i] = 1.0f;  clipped = true; }
            else if (s < -1.0f)            { data[i] = -1.0f; clipped = true; }
        }
    }

    if (clipped)
        clipFlag.store (true, std::memory_order_relaxed);
}

//==============================================================================
template <typename Visit>
void PluginProcessor::forEachSlotTheNextBlockRuns (Visit&& visit)
{
    // A convolution that is not run never installs what it is given, and the loader would
    // keep looking at it: responses are passed on only to those the next block runs.
    if (! isOn (bypassHrir))
        for (int ear = 0; ear < 2; ++ear)
            visit (renderer.getSlot (ear));

    if (! isOn (bypassReverb))
    {
        for (int k = 0; k < juce::jmin ((int) AmbisonicRoomReverb::maxChannels, roomReverb.numChannels.load()); ++k)
            visit (roomReverb.getConvolutionSlot (k));

        for (int k = 0; k < juce::jmin ((int) AmbisonicBinauralDecoder::numFilters, 2 * decoder.numChannels.load()); ++k)
            visit (decoder.getConvolutionSlot (k));
    }
}

bool PluginProcessor::passPendingResponsesOn()
{
    bool passedOn = false;
    forEachSlotTheNextBlockRuns ([&passedOn] (ConvolutionSlot& slot) { passedOn = slot.passPendingResponseOn() || passedOn; });
    return passedOn;
}

bool PluginProcessor::passOnResponsesBeforeFirstBlocks()
{
    const std::lock_guard<std::mutex> lock (instancesLock);
    bool passedOn = false;

    for (auto* instance : instances)
        if (instance->prepared.load() && ! instance->blockSincePrepare.load())
            passedOn = instance->passPendingResponsesOn() || passedOn;

    return passedOn;
}

//==============================================================================
void PluginProcessor::handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback)
{
    vst2HostCallback = std::move (callback);
}

bool PluginProcessor::rendersOffline (int numSamples)
{
    // The host's own word counts: VST3's process mode, a VST2 host's process level. The VST2
    // wrapper asks for the level only when it resumes and at the first block, and a host may
    // start answering "offline" later, so it is asked here at every block.
    auto hostSaysOffline = isNonRealtime();

    if (! hostSaysOffline && vst2HostCallback != nullptr)
        hostSaysOffline = vst2HostCallback (vst2GetCurrentProcessLevel, 0, 0, nullptr, 0.0f) == vst2ProcessLevelOffline;

    // A host that says nothing, or "real time", but hands blocks over faster than the clock
    // renders all the same (an export).
    const auto ahead = hostPace.blockArrives (numSamples, juce::Time::getMillisecondCounterHiRes() / 1000.0);
    return hostSaysOffline || ahead;
}

//==============================================================================
template <typename Visit>
bool PluginProcessor::anySlot (Visit&& visit)
{
    for (int ear = 0; ear < 2; ++ear)
        if (visit (renderer.getSlot (ear)))
            return true;

    for (int k = 0; k < AmbisonicRoomReverb::maxChannels; ++k)
        if (visit (roomReverb.getConvolutionSlot (k)))
            return true;

    for (int k = 0; k < AmbisonicBinauralDecoder::numFilters; ++k)
        if (visit (decoder.getConvolutionSlot (k)))
            return true;

    return false;
}

template <typename Visit>
bool PluginProcessor::anyConvolution (Visit&& visit)
{
    return anySlot ([&visit] (ConvolutionSlot& slot) { return visit (slot.getConvolution()); });
}

bool PluginProcessor::isBackgroundWorkPending() const
{
    return isWorkPending (true);
}

bool PluginProcessor::isWorkPending (bool countHandedOverHandlers) const
{
    if ((countHandedOverHandlers && handlerDeferral.hasWaitingPosts()) || SofaHandler::getLoadsUnderway() > 0)
        return true;

    // const_cast: the accessors hand out the slots for processing; this only asks them.
    return const_cast<PluginProcessor&> (*this).anyConvolution ([] (auto& convolution) { return convolution.isLoadPending(); });
}

void PluginProcessor::setConvolutionsOffline (bool offline)
{
    convolutionsOffline = offline;
    anyConvolution ([offline] (auto& convolution)
    {
        convolution.setOffline (offline);
        return false;
    });
}

bool PluginProcessor::waitUntilBackgroundWorkEnds (int limitMs, bool countHandedOverHandlers)
{
    // On the message thread nothing else runs what the wait is for: the deferred handlers,
    // the loads' polls and callbacks. They run here, in the order the event loop would run
    // them. Elsewhere the message thread runs them; the deferral is asked not to wait for its
    // regular poll.
    const auto onMessageThread = juce::MessageManager::existsAndIsCurrentThread();
    const auto start = juce::Time::getMillisecondCounter();

    // The first responses that the finished work handed over (offline, before any sound) are
    // passed on and built within the wait, so that the next block starts with them.
    const auto passFirstResponsesOn = [this]
    {
        forEachSlotTheNextBlockRuns ([] (ConvolutionSlot& slot) { slot.passFirstResponse(); });
    };

    while ((passFirstResponsesOn(), isWorkPending (countHandedOverHandlers)))
    {
        if (juce::Time::getMillisecondCounter() - (juce::int64) start >= (juce::int64) limitMs)
            return false;

        if (onMessageThread)
        {
            handlerDeferral.runPending();
            MessageLoopTimer::runDueTimersHere (1);
        }
        else
        {
            handlerDeferral.expedite();
            juce::Thread::sleep (1);
        }
    }

    return true;
}

void PluginProcessor::waitForBackgroundWork()
{
    // Work that outlasted one wait (a message thread that does not run) is not waited for by
    // every block again: the blocks render as in real time until it has ended.
    if (offlineWaitAbandoned)
    {
        offlineWaitAbandoned = isBackgroundWorkPending();

        if (offlineWaitAbandoned)
            ++blocksRenderedWithoutTheirData;

        return;
    }

    const auto startMs = juce::Time::getMillisecondCounterHiRes();
    const auto ended = waitUntilBackgroundWorkEnds (offlineWaitLimitMs.load(), true);

    // The time waited is the module's, not the host's: it must not make the host look slow.
    hostPace.blockWaited ((juce::Time::getMillisecondCounterHiRes() - startMs) / 1000.0);

    if (! ended)
    {
        offlineWaitAbandoned = true;
        ++blocksRenderedWithoutTheirData;

        if (! std::exchange (offlineWaitLogged, true))
            juce::Logger::writeToLog ("Zentrova: an offline block waited "
                                      + juce::String (offlineWaitLimitMs.load() / 1000.0, 1)
                                      + " s for its HRTF, room or model data to load and renders without it,"
                                        " as in real time, until the loading has ended");
    }
}

//==============================================================================
juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new PluginProcessor();
}
