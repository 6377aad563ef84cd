#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

#include "AudioParameterFloat2.h"
#include "CustomAudioParamInt.h"
#include "HandlerDeferral.h"
#include "HostPace.h"
#include "MicroOscillationsHandler.h"
#include "OSCHandler.h"
#include "SwitchParameter.h"
#include "UnityMessageThread.h"
#include "engine/AmbisonicBinauralDecoder.h"
#include "engine/AmbisonicRoomReverb.h"
#include "engine/BinauralRenderer.h"
#include "engine/IldModel.h"
#include "engine/ReverbEqualiser.h"
#include "engine/SourcePosition.h"

/** The plug-in's audio processor, created once per instance by every host format.

    Per block it drives the engine in a fixed order: dry copy, channel mapping, gain, reverb
    send, distance attenuation, direct path, level filters, Ambisonic room reverb with its
    decoder, reverb gain and equaliser, wet/dry mix and a hard clip.
*/
class PluginProcessor : public juce::AudioProcessor,
                        public juce::ChangeListener,
                        public juce::VSTCallbackHandler
{
public:
    PluginProcessor();
    ~PluginProcessor() override;

    //==============================================================================
    const juce::String getName() const override;
    void prepareToPlay (double sampleRate, int maximumExpectedSamplesPerBlock) override;
    void releaseResources() override;
    void processBlock (juce::AudioBuffer<float>& buffer, juce::MidiBuffer& midi) override;
    using juce::AudioProcessor::processBlock;
    double getTailLengthSeconds() const override;
    bool acceptsMidi() const override;
    bool producesMidi() const override;
    void reset() override;
    juce::AudioProcessorEditor* createEditor() override;
    bool hasEditor() const override;
    int getNumPrograms() override;
    int getCurrentProgram() override;
    void setCurrentProgram (int index) override;
    const juce::String getProgramName (int index) override;
    void changeProgramName (int index, const juce::String& newName) override;
    void getStateInformation (juce::MemoryBlock& destData) override;
    void setStateInformation (const void* data, int sizeInBytes) override;

    /** [message thread] */
    void changeListenerCallback (juce::ChangeBroadcaster* source) override;

    /** VST2 only: the host's callback, kept to ask the process level at every block. */
    void handleVstHostCallbackAvailable (std::function<VstHostCallbackType>&& callback) override;
    juce::pointer_sized_int handleVstManufacturerSpecific (juce::int32, juce::pointer_sized_int, void*, float) override { return 0; }

    //==============================================================================
    /** Change handlers: push one parameter into the engine. [the thread that set it] */
    void intParameterChanged (CustomAudioParamInt* param);
    void boolParameterChanged (SwitchParameter* param);
    void floatParameterChanged (AudioParameterFloat2* param);

    /** A switch or integer parameter was given a value between its steps and keeps another:
        a VST3 host, which reads back its own copy of what it set, is told the value kept,
        from the message thread, unless the host is playing (its automation then sets the
        processor alone, and the value it shows is its own). Wait-free. [any thread] */
    void reportKeptValue (juce::AudioProcessorParameter& param) noexcept;

    /** Runs the matching handler for every parameter, in registration order. */
    void applyAllParameters();

    /** The source position from the position parameters and the oscillation offsets. */
    SourcePosition getSourcePosition() const;

    /** Sends the source position to the engine objects that take it; forced: past their
        movement thresholds. */
    void updateSourcePosition (bool force = false);

    /** Full path of the HRTF file that "HRTF ID" selects, or empty. */
    juce::String getSelectedHrtfPath() const;

    /** Whether work that this instance's next blocks depend on is still under way: change
        handlers handed to the message thread, SOFA loads (of any instance of the module) with
        their callbacks, and this instance's convolution builds. A response that a convolution
        holds for the next block does not count: that block passes it on. [any thread] */
    bool isBackgroundWorkPending() const;

    /** How long an offline block waits for that work before it renders with what is there.
        Tests shorten it. [any thread] */
    std::atomic<int> offlineWaitLimitMs { 30000 };

    /** Blocks, of every instance of the module, that rendered offline without the data they
        waited for: the wait gave up, or work it gave up on was still running. [any thread] */
    static int getBlocksRenderedWithoutTheirData() noexcept;

    /** For instances of the module that are prepared and have not processed a block since:
        passes on the responses their parameters handed to the convolutions after the
        preparation, which the first block then installs, as it installs those that the
        preparation passed on. Whether there were any. For a host that prepares before it sets
        the parameters (Unity's interface can do no other) and waits before its first block
        until the module settles. [any thread but an audio thread, while no block runs] */
    static bool passOnResponsesBeforeFirstBlocks();

    /** Blocks of this instance that rendered as offline ones: they wait for the work that
        their parameters started, whenever there is any. [any thread] */
    int getOfflineBlockCount() const noexcept { return offlineBlocks.load(); }

    //==============================================================================
    // Handles for the editor's controls.
    SwitchParameter* getBypassParam() const noexcept              { return bypass; }
    SwitchParameter* getBypassIldParam() const noexcept           { return bypassIld; }
    SwitchParameter* getBypassDistGainParam() const noexcept      { return bypassDistGain; }
    SwitchParameter* getBypassHrirParam() const noexcept          { return bypassHrir; }
    SwitchParameter* getBypassParallaxParam() const noexcept      { return bypassParallax; }
    SwitchParameter* getBypassReverbParam() const noexcept        { return bypassReverb; }
    SwitchParameter* getReverbOnlyParam() const noexcept          { return reverbOnly; }
    SwitchParameter* getItdIndividualizationParam() const noexcept { return itdIndividualization; }
    SwitchParameter* getMicroOscillationsParam() const noexcept   { return microOscillationsOn; }
    SwitchParameter* getBypassInterpolationParam() const noexcept { return bypassInterpolation; }
    CustomAudioParamInt* getReverbOrderParam() const noexcept              { return reverbOrder; }
    CustomAudioParamInt* getViewIdParam() const noexcept                   { return viewId; }
    CustomAudioParamInt* getHrtfIdParam() const noexcept                   { return hrtfId; }
    CustomAudioParamInt* getRoomIdParam() const noexcept                   { return roomId; }
    CustomAudioParamInt* getChannelMappingParam() const noexcept           { return channelMapping; }
    AudioParameterFloat2* getGainParam() const noexcept                    { return gain; }
    AudioParameterFloat2* getReverbGainParam() const noexcept              { return reverbGain; }
    AudioParameterFloat2* getReverbGainLowParam() const noexcept           { return reverbGainLow; }
    AudioParameterFloat2* getReverbGainMedParam() const noexcept           { return reverbGainMed; }
    AudioParameterFloat2* getReverbGainHighParam() const noexcept          { return reverbGainHigh; }
    AudioParameterFloat2* getHeadCircumParam() const noexcept              { return headCircum; }
    AudioParameterFloat2* getDistGainExponentParam() const noexcept        { return distGainExponent; }
    AudioParameterFloat2* getIrCrossfadeDurationParam() const noexcept     { return irCrossfadeDuration; }
    AudioParameterFloat2* getElevationParam() const noexcept               { return elevation; }
    AudioParameterFloat2* getAzimuthParam() const noexcept                 { return azimuth; }
    AudioParameterFloat2* getDistanceParam() const noexcept                { return distance; }
    AudioParameterFloat2* getZoomParam() const noexcept                    { return zoom; }
    AudioParameterFloat2* getWetParam() const noexcept                     { return wet; }
    AudioParameterFloat2* getMinDistanceParam() const noexcept             { return minDistance; }
    AudioParameterFloat2* getMaxDistanceParam() const noexcept             { return maxDistance; }

    //==============================================================================
    // First in, last out: under Unity the engine's timers and callbacks need it to run.
    UnityMessageThread unityMessageThread { wrapperType };

    // Held from the start of destruction until the engine is gone, when a host releases the
    // processor off the message thread while that thread runs: no timer or load callback of the
    // engine can run half-way through its destruction.
    std::unique_ptr<juce::MessageManagerLock> destructionLock;

    // The engine, in construction order. Public so that tests and the handlers can see what
    // the chain drives.
    BinauralRenderer renderer;
    IldModel ildModel;
    AmbisonicRoomReverb roomReverb;
    AmbisonicBinauralDecoder decoder;
    ReverbEqualiser equaliser;
    MicroOscillationsHandler microOscillations;

private:
    void registerParameters();

    /** Hands a handler called on the audio thread over to the message thread. */
    bool deferredToMessageThread (juce::AudioProcessorParameter* param);
    void runDeferredHandler (int parameterIndex);

    /** The matching change handler for any of the processor's parameters. */
    void parameterChanged (juce::AudioProcessorParameter* param);

    int msBeforePositionResponsesAreBuilt();
    bool rendersOffline (int numSamples);
    /** Passes the responses waiting in the slots of the convolutions that the next block runs
        on to them; whether there were any. [not the audio thread, while no block runs] */
    bool passPendingResponsesOn();
    void waitForBackgroundWork();

    /** Whether the work ended within limitMs; runs the message thread's part on it. */
    bool waitUntilBackgroundWorkEnds (int limitMs, bool countHandedOverHandlers);
    bool isWorkPending (bool countHandedOverHandlers) const;
    static constexpr int maxPrepareWaitMs = 3000;
    void setConvolutionsOffline (bool offline);

    /** Calls visit on each of the 29 convolutions (direct path, room, decoder) until it
        returns true; whether one did. */
    template <typename Visit>
    bool anyConvolution (Visit&& visit);

    /** The same over the convolutions' slots. */
    template <typename Visit>
    bool anySlot (Visit&& visit);

    /** Calls visit on the slot of each convolution that the next block runs (the direct path
        unless "Bypass HRIR", the room and decoder channels of the order unless "Bypass Reverb"). */
    template <typename Visit>
    void forEachSlotTheNextBlockRuns (Visit&& visit);
    void setInterpolationOff (bool off);
    void setHeadCircumference (float millimetres);

    juce::AudioBuffer<float> wetBuffer, wetView;
    juce::AudioBuffer<float> reverbSendBuffer, sendView;
    juce::AudioBuffer<float> dryBuffer;
    juce::AudioBuffer<float> ambisonicBuffer, ambisonicView;

public:
    /** Read and cleared by the editor; raised by the audio thread when it clipped a sample. */
    std::atomic<bool> clipFlag { false };

    /** Ambisonic channel count for "Reverb Order" 0 to 3. */
    const int ambisonicChannelsForOrder[4] = { 1, 3, 4, 9 };

private:
    float lastDistanceGain = 0.0f;
    float lastSendDistanceGain = 0.0f;
    bool distanceGainApplied = false;  // [audio thread] by a block since the last prepare
    std::atomic<bool> prepared { false };
    std::atomic<bool> hostPlaying { false };  // as of the last block
    double preparedSampleRate = 0.0;
    HostPace hostPace;                  // [audio thread] once prepared
    std::function<VstHostCallbackType> vst2HostCallback;  // set once, before any block
    bool convolutionsOffline = false;   // [audio thread]
    bool slotResponsesHeld = false;     // [audio thread] while the host's pace is undecided
    std::atomic<int> offlineBlocks { 0 };
    std::atomic<bool> blockSincePrepare { false };
    bool offlineWaitAbandoned = false;  // [audio thread] until the work it gave up on has ended
    bool offlineWaitLogged = false;     // [audio thread] the give-up is said once

public:
    OSCHandler oscHandler;

    /** Runs the change handlers that the audio thread handed over. */
    HandlerDeferral handlerDeferral { [this] (int index) { runDeferredHandler (index); },
                                      [this] { applyAllParameters(); },
                                      [this] { return msBeforePositionResponsesAreBuilt(); } };

private:
    // Owned by the framework's parameter list; declared in the order of their roles.
    SwitchParameter* bypassItd = nullptr;
    SwitchParameter* bypassHrir = nullptr;
    SwitchParameter* bypassDistGain = nullptr;
    SwitchParameter* bypassParallax = nullptr;
    SwitchParameter* bypassReverb = nullptr;
    SwitchParameter* reverbOnly = nullptr;
    SwitchParameter* itdIndividualization = nullptr;
    SwitchParameter* bypass = nullptr;
    SwitchParameter* bypassIld = nullptr;
    SwitchParameter* microOscillationsOn = nullptr;
    SwitchParameter* bypassInterpolation = nullptr;
    SwitchParameter* bypassDoppler = nullptr;
    SwitchParameter* bypassAirAbsorption = nullptr;
    CustomAudioParamInt* reverbOrder = nullptr;
    CustomAudioParamInt* viewId = nullptr;
    CustomAudioParamInt* hrtfId = nullptr;
    CustomAudioParamInt* roomId = nullptr;
    CustomAudioParamInt* channelMapping = nullptr;
    AudioParameterFloat2* gain = nullptr;
    AudioParameterFloat2* reverbGain = nullptr;
    AudioParameterFloat2* reverbGainLow = nullptr;
    AudioParameterFloat2* reverbGainMed = nullptr;
    AudioParameterFloat2* reverbGainHigh = nullptr;
    AudioParameterFloat2* headCircum = nullptr;
    AudioParameterFloat2* distGainExponent = nullptr;
    AudioParameterFloat2* irCrossfadeDuration = nullptr;
    AudioParameterFloat2* elevation = nullptr;
    AudioParameterFloat2* azimuth = nullptr;
    AudioParameterFloat2* distance = nullptr;
    AudioParameterFloat2* zoom = nullptr;
    AudioParameterFloat2* wet = nullptr;
    AudioParameterFloat2* minDistance = nullptr;
    AudioParameterFloat2* maxDistance = nullptr;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginProcessor)
};
