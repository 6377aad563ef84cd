/*
 * Drives a Unity native audio effect through its C definition table, as Unity's mixer would. The
 * constructor reads the first definition from the module's entry point and records each
 * parameter's default, so values can be set and read before any instance exists. prepare creates
 * the single instance, replays the queued parameter writes and resets it; it can run only once,
 * and process relies on the interleave buffers it sizes. Audio passes as two interleaved channels
 * in each direction, and saved state is not supported at all.
 */
#include "HostedPlugin.h"

#include <juce_core/juce_core.h>
#include "targets/unity/UnityNativeAudio.h"

namespace
{
    using namespace unity_audio;

    using DefinitionsEntry = GetDefinitionsFunction;

    // Widened to 64 bits for the framework's hex conversion; shown with a 0x prefix.
    juce::String hex (juce::uint64 value)
    {
        return "0x" + juce::String::toHexString ((juce::int64) value);
    }

    // Fixed-size text fields need no terminator: the text ends at the first zero byte or at the
    // field's capacity, whichever comes first.
    juce::String fixedText (const char* text, size_t capacity)
    {
        return juce::String (juce::CharPointer_UTF8 (text), juce::CharPointer_UTF8 (text + strnlen (text, capacity)));
    }

    //==============================================================================
    /** A Unity native audio plug-in driven through Unity's C interface, as Unity's mixer does:
        the instance is created with the sample rate and DSP buffer size, parameters are set
        and read by index as normalised values, and audio comes interleaved.
    */
    class UnityHost : public HostedPlugin
    {
    public:
        UnityHost (const juce::File& moduleFile, void* entryPoint)
        {
            EffectDefinition** definitions = nullptr;
            // The entry point fills in a pointer to the effect list and returns its length; only
            // the first entry is hosted, the count is kept for the identity report.
            const auto numEffects = reinterpret_cast<DefinitionsEntry> (entryPoint) (&definitions);

            if (numEffects < 1 || definitions == nullptr || definitions[0] == nullptr)
                throw HostError (moduleFile.getFullPathName() + ": UnityGetAudioEffectDefinitions lists no effect");

            effectCount = numEffects;
            definition = definitions[0];

            // A plug-in with larger structures passes, since parameter records are read with its
            // own stride; smaller ones would miss fields the host reads.
            if (definition->structSize < sizeof (EffectDefinition)
                || definition->parameterStructSize < sizeof (ParameterDefinition))
                throw HostError (moduleFile.getFullPathName() + ": effect definition older than the host's interface");

            // Seeding with the defaults lets getParameter answer before prepare has created the
            // instance.
            for (juce::uint32 i = 0; i < definition->numParameters; ++i)
                values.add (getDefinition ((int) i).defaultValue);
        }

        ~UnityHost() override
        {
            // Only a created instance has state to release; a host that was never prepared leaves
            // the definition untouched.
            if (created)
                definition->release (&state);
        }

        juce::String getFormatName() const override { return "Unity"; }

        juce::StringPairArray getIdentity() override
        {
            juce::StringPairArray identity;
            identity.set ("name", fixedText (definition->name, sizeof (definition->name)));
            identity.set ("vendor", "");
            identity.set ("version", hex (definition->pluginVersion));
            identity.set ("api-version", hex (definition->apiVersion));
            identity.set ("effects", juce::String (effectCount));
            identity.set ("flags", hex (definition->flags));
            return identity;
        }

        juce::StringPairArray getLayouts() override
        {
            // Unity's mixer decides the channel count; 0 marks an effect (generators give theirs).
            juce::StringPairArray layouts;
            layouts.set ("channels", definition->channels == 0 ? juce::String ("effect (definition channels 0)")
                                                               : juce::String (definition->channels) + " out");
            return layouts;
        }

        int getNumParameters() override { return (int) definition->numParameters; }

        HostedParameterInfo getParameterInfo (int index) override
        {
            const auto& p = getDefinition (index);
            HostedParameterInfo info;
            // The parameter's ID is its index as text, so parameter 3 is "3".
            info.id = juce::String (index);
            info.name = fixedText (p.name, sizeof (p.name));
            info.label = fixedText (p.unit, sizeof (p.unit));
            info.defaultValue = p.defaultValue;
            return info;
        }

        void setParameter (int index, float value) override
        {
            // Unity creates the instance before it sets anything; values set earlier wait for it.
            values.set (index, value);

            // Queued writes are replayed in order, so several sets of one index before creation
            // end on the last value.
            if (created)
                definition->setFloatParameter (&state, index, value);
            else
                pending.push_back ({ index, value });
        }

        float getParameter (int index) override
        {
            if (! created)
                return values[index];

            // The effect also writes display text, which is ignored; the zeroed buffer only gives
            // it room.
            float value = 0.0f;
            char text[64] = {};
            definition->getFloatParameter (&state, index, &value, text);
            return value;
        }

        juce::MemoryBlock getState() override
        {
            throw HostError ("a Unity native audio plug-in exchanges no saved state");
        }

        void setState (const juce::MemoryBlock&) override
        {
            throw HostError ("a Unity native audio plug-in exchanges no saved state");
        }

        void prepare (double sampleRate, int maximumBlockSize) override
        {
            if (created)
                throw HostError ("a Unity effect instance is prepared once, when it is created");

            state = {};
            state.structSize = sizeof (EffectState);
            // The rate is rounded to a whole number, so 44100.4 becomes 44100.
            state.sampleRate = (juce::uint32) juce::roundToInt (sampleRate);
            state.dspBufferSize = (juce::uint32) maximumBlockSize;
            state.hostApiVersion = apiVersion;
            state.flags = StateFlags::isPlaying;
            state.internal = this; // Unity's own bookkeeping pointer; the effect only checks it is set

            definition->create (&state);
            created = true;

            for (auto [index, value] : pending)
                definition->setFloatParameter (&state, index, value);

            pending.clear();

            // Unity resets an effect when it (re)starts playing it; the render starts from there.
            if (definition->reset != nullptr)
                definition->reset (&state);

            // Two floats per frame, one per channel: a maximum block of 512 needs 1024 floats each
            // way.
            interleavedIn.resize ((size_t) maximumBlockSize * 2);
            interleavedOut.resize ((size_t) maximumBlockSize * 2);
        }

        void process (juce::AudioBuffer<float>& block) override
        {
            const auto n = block.getNumSamples();
            // Blocks longer than the size given to prepare would overrun the interleave buffers.
            jassert ((size_t) n * 2 <= interleavedIn.size());

            // Frame i, channel ch lands at i * 2 + ch, so frame 3's right sample sits at index 7;
            // the block must carry at least two channels.
            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    interleavedIn[(size_t) (i * 2 + ch)] = block.getSample (ch, i);

            // Two input and two output channels, matching the interleaved layout above.
            definition->process (&state, interleavedIn.data(), interleavedOut.data(), (unsigned int) n, 2, 2);

            for (int i = 0; i < n; ++i)
                for (int ch = 0; ch < 2; ++ch)
                    block.setSample (ch, i, interleavedOut[(size_t) (i * 2 + ch)]);
        }

    private:
        const ParameterDefinition& getDefinition (int index) const
        {
            // The definitions are laid out with the plug-in's own stride.
            auto* base = reinterpret_cast<const char*> (definition->parameters);
            // Record i starts at i times the plug-in's record size: with a stride of 64 bytes,
            // index 2 begins 128 bytes in.
            return *reinterpret_cast<const ParameterDefinition*> (base + (size_t) index * definition->parameterStructSize);
        }

        EffectDefinition* definition = nullptr;
        int effectCount = 0;
        EffectState state {};
        bool created = false;
        // The last value set for each index, from the defaults on; read back only before creation.
        juce::Array<float> values;
        // Parameter writes made before prepare, as index and value, waiting for the instance to
        // exist.
        std::vector<std::pair<int, float>> pending;
        std::vector<float> interleavedIn, interleavedOut;
    };
}

std::unique_ptr<HostedPlugin> openUnityPlugin (const juce::File& module, void*, void* entryPoint)
{
    // The module handle goes unused: everything comes through the definitions entry point.
    return std::make_unique<UnityHost> (module, entryPoint);
}
