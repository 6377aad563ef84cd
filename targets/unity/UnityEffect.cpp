// The Unity native audio plug-in: one effect, "audioplugin_Zentrova", that runs the plug-in's
// processor inside Unity's audio mixer. Unity finds the library by its "audioplugin_" prefix,
// asks UnityGetAudioEffectDefinitions what it offers, and then drives each instance through the
// callbacks of that definition.

#include <algorithm>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

#include "UnityNativeAudio.h"
#include "core/HandlerDeferral.h"
#include "core/PluginProcessor.h"
#include "engine/BackgroundWork.h"

namespace
{
    using namespace unity_audio;

    /** Creating and releasing instances, and the definitions call, take turns: the framework's
        initialisation count, its "type of the next plug-in" and the first filling of the
        definitions are process-wide and unguarded.
    */
    std::mutex& lifecycleMutex()
    {
        static std::mutex mutex;
        return mutex;
    }

    std::unique_ptr<juce::AudioProcessor> createProcessor()
    {
        juce::PluginHostType::jucePlugInClientCurrentWrapperType = juce::AudioProcessor::wrapperType_Unity;
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Unity);
        std::unique_ptr<juce::AudioProcessor> processor (createPluginFilter());
        juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
        return processor;
    }

    /** Copies channel c of every frame from one interleaved buffer to another with a different
        channel count, up to the smaller count, and silences the output's further channels.
        The two may be the same memory: the copy runs in the direction that reads each sample
        before it can be overwritten.
    */
    void copyCommonChannels (const float* in, float* out, size_t numFrames, int numIn, int numOut) noexcept
    {
        const auto common = std::min (numIn, numOut);
        const auto at = [] (size_t frame, int channels, int c) { return frame * (size_t) channels + (size_t) c; };

        if (numOut <= numIn)
        {
            for (size_t i = 0; i < numFrames; ++i)
                for (int c = 0; c < numOut; ++c)
                    out[at (i, numOut, c)] = c < common ? in[at (i, numIn, c)] : 0.0f;
        }
        else
        {
            for (size_t i = numFrames; i-- > 0;)
                for (int c = numOut; c-- > 0;)
                    out[at (i, numOut, c)] = c < common ? in[at (i, numIn, c)] : 0.0f;
        }
    }

    //==============================================================================
    /** One effect instance: the processor, set to 2 in / 2 out at Unity's rate and DSP buffer
        size, and the scratch block it processes in.
    */
    class UnityEffect
    {
    public:
        explicit UnityEffect (const EffectState& state)
        {
            if (carriesDspBufferSize (state) && state.dspBufferSize > 0)
                blockSize = (int) state.dspBufferSize;

            const auto sampleRate = (double) state.sampleRate;
            processor->setPlayConfigDetails (numProcessedChannels, numProcessedChannels, sampleRate, blockSize);
            processor->prepareToPlay (sampleRate, blockSize);
            scratch.setSize (numProcessedChannels, blockSize);
        }

        ~UnityEffect()
        {
            processor->releaseResources();
        }

        /** [audio thread] */
        void reset() { processor->reset(); }

        /** [audio thread] Channels 0 and 1 go through the processor in chunks of at most the
            block size; further channels pass through. Fewer than two channels, or unequal input
            and output counts (which Unity never gives an effect), pass through unprocessed.
        */
        void process (const float* in, float* out, size_t numFrames, int numIn, int numOut, bool bypassed)
        {
            if (numIn < numProcessedChannels || numIn != numOut)
            {
                copyCommonChannels (in, out, numFrames, numIn, numOut);
                return;
            }

            for (size_t start = 0; start < numFrames;)
            {
                const auto length = std::min (numFrames - start, (size_t) blockSize);
                const auto* source = in + start * (size_t) numIn;
                auto* destination = out + start * (size_t) numOut;

                for (size_t i = 0; i < length; ++i)
                {
                    for (int c = 0; c < numProcessedChannels; ++c)
                        scratch.setSample (c, (int) i, source[i * (size_t) numIn + (size_t) c]);

                    if (destination != source)
                        for (int c = numProcessedChannels; c < numIn; ++c)
                            destination[i * (size_t) numOut + (size_t) c] = source[i * (size_t) numIn + (size_t) c];
                }

                // A view of exactly this call's frames, so that a short call is processed as
                // the same audio in full blocks would be.
                juce::AudioBuffer<float> chunk (scratch.getArrayOfWritePointers(), numProcessedChannels, (int) length);
                processChunk (chunk, bypassed);

                for (size_t i = 0; i < length; ++i)
                    for (int c = 0; c < numProcessedChannels; ++c)
                        destination[i * (size_t) numOut + (size_t) c] = chunk.getSample (c, (int) i);

                start += length;
            }
        }

        /** [any thread] Unity's calling thread; listeners hear of it there. */
        bool setParameter (int index, float value)
        {
            auto* parameter = processor->getParameters()[index];

            if (parameter == nullptr)
                return false;

            parameter->setValueNotifyingHost (value);
            return true;
        }

        /** [any thread] */
        bool getParameter (int index, float* value, char* valueText)
        {
            auto* parameter = processor->getParameters()[index];

            if (parameter == nullptr)
                return false;

            const auto normalised = parameter->getValue();

            if (value != nullptr)
                *value = normalised;

            if (valueText != nullptr)
                parameter->getText (normalised, 16).copyToUTF8 (valueText, 15);

            return true;
        }

    private:
        void processChunk (juce::AudioBuffer<float>& chunk, bool bypassed)
        {
            const juce::ScopedLock lock (processor->getCallbackLock());

            if (processor->isSuspended())
                chunk.clear();
            else if (bypassed)
                processor->processBlockBypassed (chunk, midi);
            else
                processor->processBlock (chunk, midi);
        }

        static constexpr int numProcessedChannels = 2;

        // First in, last out: the processor is built and destroyed with the framework running.
        juce::ScopedJuceInitialiser_GUI framework;
        std::unique_ptr<juce::AudioProcessor> processor { createProcessor() };
        int blockSize = 1024; // Unity 1.0 hosts do not say theirs
        juce::AudioBuffer<float> scratch;
        juce::MidiBuffer midi;

        JUCE_DECLARE_NON_COPYABLE (UnityEffect)
    };

    UnityEffect* effectOf (EffectState* state)
    {
        return state != nullptr ? static_cast<UnityEffect*> (state->effectData) : nullptr;
    }

    //==============================================================================
    int create (EffectState* state)
    {
        if (state == nullptr)
            return unsupported;

        const std::lock_guard<std::mutex> lock (lifecycleMutex());

        try
        {
            state->effectData = new UnityEffect (*state);
            return ok;
        }
        catch (...)
        {
            state->effectData = nullptr;
            return unsupported;
        }
    }

    int release (EffectState* state)
    {
        const std::lock_guard<std::mutex> lock (lifecycleMutex());
        delete effectOf (state);

        if (state != nullptr)
            state->effectData = nullptr;

        return ok;
    }

    int reset (EffectState* state)
    {
        if (auto* effect = effectOf (state))
            effect->reset();

        return ok;
    }

    int process (EffectState* state, float* in, float* out, unsigned int length, int inChannels, int outChannels)
    {
        if (out == nullptr || outChannels <= 0)
            return ok;

        auto* effect = effectOf (state);

        if (effect == nullptr || in == nullptr || inChannels <= 0)
        {
            std::fill_n (out, (size_t) length * (size_t) outChannels, 0.0f);
            return ok;
        }

        // Unity runs an effect only while it plays unmuted and unpaused; otherwise the framework's
        // default bypass hands the input on. A side-chain target processes like any effect.
        const auto flags = state->flags;
        const bool bypassed = (flags & StateFlags::isPlaying) == 0
                              || (flags & (StateFlags::isPaused | StateFlags::isMuted)) != 0;

        effect->process (in, out, length, inChannels, outChannels, bypassed);
        return ok;
    }

    int setPosition (EffectState*, unsigned int) { return ok; }

    int setFloatParameter (EffectState* state, int index, float value)
    {
        auto* effect = effectOf (state);
        return effect != nullptr && effect->setParameter (index, value) ? ok : unsupported;
    }

    int getFloatParameter (EffectState* state, int index, float* value, char* valueText)
    {
        auto* effect = effectOf (state);
        return effect != nullptr && effect->getParameter (index, value, valueText) ? ok : unsupported;
    }

    int getFloatBuffer (EffectState*, const char*, float*, int) { return unsupported; }

    //==============================================================================
    /** What the library hands Unity. Unity keeps the pointers for as long as the library is
        loaded, so everything here is built once and lives until the library is unloaded.
    */
    struct Definitions
    {
        EffectDefinition effect {};
        EffectDefinition* list[1] { &effect };
        std::vector<ParameterDefinition> parameters;
        std::deque<std::string> descriptions; // a deque never moves what it holds

        void fill (juce::AudioProcessor& processor)
        {
            const juce::String pluginName (JucePlugin_Name);
            const auto name = (pluginName.startsWithIgnoreCase ("audioplugin") ? "" : "audioplugin_") + pluginName;
            name.copyToUTF8 (effect.name, sizeof (effect.name));

            effect.structSize = sizeof (EffectDefinition);
            effect.parameterStructSize = sizeof (ParameterDefinition);
            effect.apiVersion = apiVersion;
            effect.pluginVersion = JucePlugin_VersionCode;
            effect.channels = 0; // an effect: Unity's mixer decides the count
            effect.flags = 0;

            for (auto* parameter : processor.getParameters())
            {
                ParameterDefinition definition {};
                const auto shownName = parameter->getName (15);
                shownName.copyToUTF8 (definition.name, sizeof (definition.name));
                parameter->getLabel().copyToUTF8 (definition.unit, sizeof (definition.unit));
                definition.description = descriptions.emplace_back (shownName.toStdString()).c_str();
                definition.defaultValue = parameter->getDefaultValue();
                definition.minimum = 0.0f;
                definition.maximum = 1.0f;
                definition.displayScale = 1.0f;
                definition.displayExponent = 1.0f;
                parameters.push_back (definition);
            }

            effect.numParameters = (std::uint32_t) parameters.size();
            effect.parameters = parameters.data();

            effect.create = create;
            effect.release = release;
            effect.reset = reset;
            effect.process = process;
            effect.setPosition = setPosition;
            effect.setFloatParameter = setFloatParameter;
            effect.getFloatParameter = getFloatParameter;
            effect.getFloatBuffer = getFloatBuffer;
        }
    };
}

//==============================================================================
extern "C" __attribute__ ((visibility ("default"))) int UnityGetAudioEffectDefinitions (EffectDefinition*** definitions)
{
    if (definitions == nullptr)
        return 0;

    static Definitions library;
    static bool filled = false;

    const std::lock_guard<std::mutex> lock (lifecycleMutex());

    // Every call reads the parameter list from a temporary processor; the definitions that
    // earlier calls handed out stay as they are, since Unity may still be reading them.
    const juce::ScopedJuceInitialiser_GUI framework;
    const auto processor = createProcessor();

    if (! filled)
    {
        library.fill (*processor);
        filled = true;
    }

    *definitions = library.list;
    return 1;
}

// Unity's interface has no offline mode: its mixer calls every effect as in real time, so the
// module cannot wait for its data before a block. A host that renders through Unity's interface
// and wants the same samples on every run asks this between blocks instead: 1 once no SOFA
// load or convolution build started by the module's engines is still running, and no change
// handler moved off an audio thread is still waiting to run. Unity itself never calls it.
extern "C" __attribute__ ((visibility ("default"))) int zentrovaBackgroundWorkSettled()
{
    // A host that asks waits: posts that would otherwise run at the next regular poll run now.
    if (HandlerDeferral::isAnyPostWaiting())
    {
        HandlerDeferral::expediteWaitingPosts();
        return 0;
    }

    if (! isBackgroundWorkSettled())
        return 0;

    // Unity prepares an effect before it sets its parameters: what they handed over is built
    // before the first block, as it is where a host sets them before preparing.
    return PluginProcessor::passOnResponsesBeforeFirstBlocks() ? 0 : 1;
}
