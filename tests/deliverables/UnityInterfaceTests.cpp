// The built Unity module driven in this process through Unity's C interface, as Unity's mixer
// drives it: definitions that outlive the call that made them, any channel count the mixer may
// hand an effect, short calls, the mixer's state flags, and many instances.

#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <dlfcn.h>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

#include "BackgroundLoads.h"
#include "HostedPlugin.h"
#include "core/HandlerDeferral.h"
#include "engine/BackgroundWork.h"
#include "targets/unity/UnityNativeAudio.h"

namespace
{
    using namespace unity_audio;

    constexpr int numParameters = 33;

    /** The module stays loaded for the rest of the run: Unity never unloads a plug-in library
        while it may still hold its definitions, and neither does this test.
    */
    void* library()
    {
        static void* handle = dlopen (ZENTROVA_UNITY_PATH, RTLD_NOW | RTLD_LOCAL);
        return handle;
    }

    GetDefinitionsFunction entryPoint()
    {
        return library() != nullptr ? reinterpret_cast<GetDefinitionsFunction> (dlsym (library(), getDefinitionsSymbol)) : nullptr;
    }

    EffectDefinition& effectDefinition()
    {
        auto* getDefinitions = entryPoint();
        EffectDefinition** list = nullptr;

        if (getDefinitions == nullptr || getDefinitions (&list) != 1 || list == nullptr || list[0] == nullptr)
            throw std::runtime_error ("the Unity module lists no effect");

        return *list[0];
    }

    std::string fixedText (const char* field, size_t capacity) { return std::string (field, strnlen (field, capacity)); }

    const ParameterDefinition& parameterAt (const EffectDefinition& d, int index)
    {
        return *reinterpret_cast<const ParameterDefinition*> (reinterpret_cast<const char*> (d.parameters)
                                                               + (size_t) index * d.parameterStructSize);
    }

    int parameterIndex (const EffectDefinition& d, const char* name)
    {
        for (int i = 0; i < (int) d.numParameters; ++i)
            if (fixedText (parameterAt (d, i).name, 16) == name)
                return i;

        return -1;
    }

    //==============================================================================
    /** One effect instance, created and released as Unity's mixer does. */
    class Instance
    {
    public:
        Instance (EffectDefinition& d, std::uint32_t sampleRate, std::uint32_t dspBufferSize)
            : definition (d)
        {
            state.structSize = sizeof (EffectState);
            state.sampleRate = sampleRate;
            state.dspBufferSize = dspBufferSize;
            state.hostApiVersion = apiVersion;
            state.flags = StateFlags::isPlaying;
            state.internal = this;

            if (definition.create (&state) != ok || state.effectData == nullptr)
                throw std::runtime_error ("the Unity effect refused to be created");

            definition.reset (&state);
        }

        ~Instance() { definition.release (&state); }

        void setFlags (std::uint32_t flags) { state.flags = flags; }
        void reset() { definition.reset (&state); }
        int set (int index, float value) { return definition.setFloatParameter (&state, index, value); }
        int get (int index, float* value, char* text) { return definition.getFloatParameter (&state, index, value, text); }

        /** Interleaved in, interleaved out, one call. */
        void process (const float* in, float* out, int numFrames, int numIn, int numOut)
        {
            ASSERT_EQ (definition.process (&state, const_cast<float*> (in), out, (unsigned int) numFrames, numIn, numOut), ok);
        }

        /** One silent call. The responses handed over when the files loaded reach the loader
            with an instance's first call; after this and waitForLoads they are built, and
            the next call starts them, whenever the loader happened to look. */
        void passResponsesOn (int numChannels, int numFrames)
        {
            std::vector<float> silence ((size_t) numChannels * (size_t) numFrames, 0.0f);
            process (silence.data(), silence.data(), numFrames, numChannels, numChannels);
        }

        /** The whole signal, cut into calls of the given sizes in turn. */
        std::vector<float> render (const std::vector<float>& in, int numChannels, const std::vector<int>& callSizes)
        {
            std::vector<float> out (in.size());
            const auto numFrames = (int) (in.size() / (size_t) numChannels);

            for (int start = 0, call = 0; start < numFrames; ++call)
            {
                const auto length = std::min (callSizes[(size_t) call % callSizes.size()], numFrames - start);
                process (in.data() + (size_t) start * (size_t) numChannels, out.data() + (size_t) start * (size_t) numChannels,
                         length, numChannels, numChannels);
                start += length;
            }

            return out;
        }

    private:
        EffectDefinition& definition;
        EffectState state {};
    };

    /** Noise, different on every channel, interleaved. */
    std::vector<float> noise (int numChannels, int numFrames, int seed)
    {
        juce::Random random (seed);
        std::vector<float> samples ((size_t) numChannels * (size_t) numFrames);

        for (auto& s : samples)
            s = random.nextFloat() - 0.5f;

        return samples;
    }

    std::vector<float> channel (const std::vector<float>& interleaved, int numChannels, int c)
    {
        std::vector<float> samples;

        for (size_t i = (size_t) c; i < interleaved.size(); i += (size_t) numChannels)
            samples.push_back (interleaved[i]);

        return samples;
    }

    // Two instances playing the same responses agree to rounding, not bit for bit.
    bool agreeToRounding (const std::vector<float>& a, const std::vector<float>& b)
    {
        if (a.size() != b.size())
            return false;

        for (size_t i = 0; i < a.size(); ++i)
            if (std::abs (a[i] - b[i]) > 1.0e-6f)
                return false;

        return true;
    }

    float peak (const std::vector<float>& samples)
    {
        float result = 0.0f;

        for (auto s : samples)
            result = std::max (result, std::abs (s));

        return result;
    }

    /** Until the module's background work and this process's have settled. The module runs
        its own message thread; a processor of this process needs this one. */
    void waitForLoads()
    {
        const auto moduleSettled = findSettledQuery (library());
        const auto processSettled = []
        {
            HandlerDeferral::expediteWaitingPosts();
            return ! HandlerDeferral::isAnyPostWaiting() && isBackgroundWorkSettled();
        };

        waitForBackgroundWork ([moduleSettled, processSettled]
                               {
                                   return (moduleSettled == nullptr || moduleSettled() != 0) && processSettled();
                               },
                               [] (int ms) { juce::MessageManager::getInstance()->runDispatchLoopUntil (ms); });
    }

    constexpr std::uint32_t rate = 48000, blockSize = 256;

    //==============================================================================
    TEST (UnityInterface, DefinitionsStayValidAfterTheCallAndAcrossCalls)
    {
        auto& first = effectDefinition();
        ASSERT_EQ (first.numParameters, (std::uint32_t) numParameters);
        EXPECT_EQ (fixedText (first.name, sizeof (first.name)), "audioplugin_Zentrova");
        EXPECT_EQ (first.channels, 0u);
        EXPECT_EQ (first.flags, 0u);
        EXPECT_GE (first.parameterStructSize, sizeof (ParameterDefinition));

        // Read only now that the call, and the processor it read the parameters from, are gone.
        std::vector<std::string> names, units;

        for (int i = 0; i < numParameters; ++i)
        {
            const auto& p = parameterAt (first, i);
            names.push_back (fixedText (p.name, sizeof (p.name)));
            units.push_back (fixedText (p.unit, sizeof (p.unit)));

            SCOPED_TRACE (names.back());
            EXPECT_LE (names.back().size(), 15u);
            ASSERT_NE (p.description, nullptr);
            EXPECT_EQ (std::string (p.description), names.back());
            EXPECT_EQ (p.minimum, 0.0f);
            EXPECT_EQ (p.maximum, 1.0f);
            EXPECT_EQ (p.displayScale, 1.0f);
            EXPECT_EQ (p.displayExponent, 1.0f);
            EXPECT_GE (p.defaultValue, 0.0f);
            EXPECT_LE (p.defaultValue, 1.0f);
        }

        const auto micro = parameterIndex (first, "Micro Oscillati");
        ASSERT_GE (micro, 0);
        EXPECT_EQ (units[(size_t) micro], "");
        const auto head = parameterIndex (first, "Head Circum");
        ASSERT_GE (head, 0);
        EXPECT_EQ (units[(size_t) head], "mm");

        // A second call builds and destroys another processor; what the first handed out holds.
        auto& second = effectDefinition();
        EXPECT_EQ (&second, &first);

        for (int i = 0; i < numParameters; ++i)
        {
            const auto& p = parameterAt (first, i);
            EXPECT_EQ (fixedText (p.name, sizeof (p.name)), names[(size_t) i]);
            EXPECT_EQ (fixedText (p.unit, sizeof (p.unit)), units[(size_t) i]);
            EXPECT_EQ (std::string (p.description), names[(size_t) i]);
        }
    }

    TEST (UnityInterface, ParametersBySetAndReadIndex)
    {
        auto& d = effectDefinition();
        Instance instance (d, rate, blockSize);
        const auto gain = parameterIndex (d, "Gain");
        ASSERT_GE (gain, 0);

        EXPECT_EQ (instance.set (gain, 0.25f), ok);
        float value = -1.0f;
        char text[64];
        std::memset (text, 'x', sizeof (text));
        EXPECT_EQ (instance.get (gain, &value, text), ok);
        EXPECT_EQ (value, 0.25f);
        EXPECT_LT (strnlen (text, sizeof (text)), (size_t) 15) << "the value text ends inside 15 bytes";

        EXPECT_EQ (instance.get (gain, &value, nullptr), ok) << "Unity may pass no text buffer";
        EXPECT_EQ (instance.set (numParameters, 0.5f), unsupported);
        EXPECT_EQ (instance.set (-1, 0.5f), unsupported);
        EXPECT_EQ (instance.get (numParameters, &value, text), unsupported);
    }

    TEST (UnityInterface, AnyChannelCountIsSafe)
    {
        auto& d = effectDefinition();
        const auto gain = parameterIndex (d, "Gain");
        constexpr int numFrames = 3 * (int) blockSize + 17;

        // Channels 0 and 1 are the same in every buffer, so every instance that processes them
        // must give the stereo instance's samples.
        const auto wide = noise (8, numFrames, 1);

        auto firstChannels = [&] (int numChannels)
        {
            std::vector<float> in;

            for (int i = 0; i < numFrames; ++i)
                for (int c = 0; c < numChannels; ++c)
                    in.push_back (wide[(size_t) i * 8 + (size_t) c]);

            return in;
        };

        const int counts[] = { 1, 2, 6, 8 };
        std::vector<std::unique_ptr<Instance>> instances;

        for (size_t k = 0; k < std::size (counts); ++k)
        {
            instances.push_back (std::make_unique<Instance> (d, rate, blockSize));
            instances.back()->set (gain, 0.5f);
        }

        waitForLoads();

        for (size_t k = 0; k < std::size (counts); ++k)
            instances[k]->passResponsesOn (counts[k], (int) blockSize);

        waitForLoads();

        std::vector<std::vector<float>> outputs;

        for (size_t k = 0; k < std::size (counts); ++k)
            outputs.push_back (instances[k]->render (firstChannels (counts[k]), counts[k], { (int) blockSize }));

        EXPECT_EQ (outputs[0], firstChannels (1)) << "a single channel passes through";

        const auto stereo = outputs[1];
        EXPECT_NE (channel (stereo, 2, 0), channel (firstChannels (2), 2, 0)) << "the stereo buffer was not processed";

        for (size_t k = 2; k < std::size (counts); ++k)
        {
            const auto n = counts[k];
            SCOPED_TRACE (juce::String (n) + " channels");
            const auto in = firstChannels (n);

            for (int c = 0; c < 2; ++c)
                EXPECT_TRUE (agreeToRounding (channel (outputs[k], n, c), channel (stereo, 2, c))) << "channel " << c;

            for (int c = 2; c < n; ++c)
                EXPECT_EQ (channel (outputs[k], n, c), channel (in, n, c)) << "channel " << c << " passes through";
        }
    }

    TEST (UnityInterface, UnequalChannelCountsPassTheCommonChannels)
    {
        // Unity gives an effect equal counts. A host that does not gets the common channels back
        // unprocessed and silence on the others, and nothing is read or written beyond the
        // buffers, also when both are one buffer.
        auto& d = effectDefinition();
        Instance instance (d, rate, blockSize);
        constexpr int numFrames = 300;

        for (auto [numIn, numOut] : { std::pair { 2, 6 }, std::pair { 6, 2 }, std::pair { 1, 2 }, std::pair { 2, 1 } })
        {
            SCOPED_TRACE (juce::String (numIn) + " in, " + juce::String (numOut) + " out");
            const auto in = noise (numIn, numFrames, numIn * 10 + numOut);

            std::vector<float> expected ((size_t) numOut * numFrames, 0.0f);

            for (int i = 0; i < numFrames; ++i)
                for (int c = 0; c < std::min (numIn, numOut); ++c)
                    expected[(size_t) (i * numOut + c)] = in[(size_t) (i * numIn + c)];

            std::vector<float> out ((size_t) numOut * numFrames, 1.0f);
            instance.process (in.data(), out.data(), numFrames, numIn, numOut);
            EXPECT_EQ (out, expected);

            std::vector<float> shared (in);
            shared.resize ((size_t) std::max (numIn, numOut) * numFrames);
            instance.process (shared.data(), shared.data(), numFrames, numIn, numOut);
            shared.resize (expected.size());
            EXPECT_EQ (shared, expected) << "in place";
        }

        std::vector<float> none;
        instance.process (none.data(), none.data(), 0, 2, 2);
    }

    TEST (UnityInterface, ShortCallsGiveTheSamplesOfFullBlocks)
    {
        auto& d = effectDefinition();
        const auto gain = parameterIndex (d, "Gain");
        Instance full (d, rate, blockSize), shortCalls (d, rate, blockSize);
        full.set (gain, 0.5f);
        shortCalls.set (gain, 0.5f);
        waitForLoads();
        full.passResponsesOn (2, (int) blockSize);
        shortCalls.passResponsesOn (2, (int) blockSize);
        waitForLoads();

        const auto in = noise (2, 8 * (int) blockSize, 3);
        const auto reference = full.render (in, 2, { (int) blockSize });
        const auto cut = shortCalls.render (in, 2, { (int) blockSize, 1, 100, 155, 255, 1, (int) blockSize, 7 });

        EXPECT_TRUE (agreeToRounding (cut, reference));
    }

    // Unity resets an effect when it starts playing it, before or after its files have loaded;
    // a still source sends no update afterwards, so nothing the reset drops comes back.
    TEST (UnityInterface, AResetAfterTheFilesLoadedChangesNothing)
    {
        auto& d = effectDefinition();
        const auto azimuth = parameterIndex (d, "Azimuth");
        const auto bypassReverb = parameterIndex (d, "Bypass Reverb");
        Instance resetEarly (d, rate, blockSize), resetLate (d, rate, blockSize);

        resetEarly.set (azimuth, 240.0f / 360.0f);  // 60 degrees
        resetEarly.set (bypassReverb, 1.0f);
        waitForLoads();
        resetLate.set (azimuth, 240.0f / 360.0f);
        resetLate.set (bypassReverb, 1.0f);
        waitForLoads();
        resetLate.reset();

        resetEarly.passResponsesOn (2, (int) blockSize);
        resetLate.passResponsesOn (2, (int) blockSize);
        waitForLoads();

        const auto in = noise (2, 16 * (int) blockSize, 5);
        const auto early = resetEarly.render (in, 2, { (int) blockSize });
        EXPECT_GT (peak (early), 0.01f);
        EXPECT_TRUE (agreeToRounding (resetLate.render (in, 2, { (int) blockSize }), early));
    }

    TEST (UnityInterface, EachCallReachesTheProcessorAsItCame)
    {
        // The processor itself, given exactly the frames of each call, is the reference: a
        // short first call fades in over its own frames, and a distance change ramps over the
        // call that follows it.
        auto& d = effectDefinition();
        const auto gain = parameterIndex (d, "Gain");
        const auto distance = parameterIndex (d, "Distance");
        Instance unity (d, rate, blockSize);
        std::unique_ptr<juce::AudioProcessor> reference (createPluginFilter());
        reference->setPlayConfigDetails (2, 2, rate, (int) blockSize);
        reference->prepareToPlay (rate, (int) blockSize);

        auto setBoth = [&] (int index, float value)
        {
            unity.set (index, value);
            reference->getParameters()[index]->setValueNotifyingHost (value);
        };

        setBoth (gain, 0.5f);
        waitForLoads();

        const int calls[] = { 100, (int) blockSize, 7, 1, 255, 64 };
        const auto in = noise (2, 700, 5);
        std::vector<float> out (in.size());
        juce::AudioBuffer<float> block (2, (int) blockSize);
        juce::MidiBuffer midi;
        int start = 0;

        for (size_t k = 0; k < std::size (calls); ++k)
        {
            const auto n = calls[k];
            SCOPED_TRACE ("call " + std::to_string (k) + " of " + std::to_string (n) + " frames");

            if (k == 2)
            {
                // The move hands new responses to the convolutions: both sides pick them up at
                // the same block once their builds are done.
                setBoth (distance, 0.6f);
            }

            // Paced as a sound card's host calls, and each call made once what the last one
            // passed on is built: an instance that found its calls running ahead of the clock
            // would render as an offline one, and in real time a response is installed by the
            // first block after its build, so without both which block took it would depend
            // on the machine's load.
            juce::Thread::sleep (1 + (int) std::ceil (n * 1000.0 / rate));
            waitForLoads();

            unity.process (in.data() + 2 * start, out.data() + 2 * start, n, 2, 2);

            juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);

            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    view.setSample (c, i, in[(size_t) (2 * (start + i) + c)]);

            reference->processBlock (view, midi);

            // Not bit-exact: convolutions stagger their large partitions by how many their
            // module has created, and earlier tests in this process created different numbers
            // in the Unity module and in the test's own copy of the processor.
            for (int i = 0; i < n; ++i)
                for (int c = 0; c < 2; ++c)
                    ASSERT_NEAR (out[(size_t) (2 * (start + i) + c)], view.getSample (c, i), 1.0e-6f) << "frame " << i << ", channel " << c;

            start += n;
        }
    }

    struct FlagCase
    {
        const char* name;
        std::uint32_t flags;
        bool processes;
    };

    TEST (UnityInterface, StateFlagsMeanWhatUnityMeans)
    {
        // Unity runs an effect while it plays; paused, muted or stopped, the input passes on.
        // A side-chain target is an ordinary playing effect.
        const FlagCase cases[] = {
            { "playing", StateFlags::isPlaying, true },
            { "playing side-chain target", StateFlags::isPlaying | StateFlags::isSideChainTarget, true },
            { "not playing", 0, false },
            { "paused", StateFlags::isPaused, false },
            { "playing but paused", StateFlags::isPlaying | StateFlags::isPaused, false },
            { "playing but muted", StateFlags::isPlaying | StateFlags::isMuted, false },
            { "side-chain target, not playing", StateFlags::isSideChainTarget, false },
        };

        auto& d = effectDefinition();
        Instance instance (d, rate, blockSize);
        instance.set (parameterIndex (d, "Gain"), 0.2f); // -29 dB: processing shows plainly
        waitForLoads();

        const auto in = noise (2, 2 * (int) blockSize, 4);
        instance.render (in, 2, { (int) blockSize }); // past the fade-in of the first block

        for (auto& c : cases)
        {
            SCOPED_TRACE (c.name);
            instance.setFlags (c.flags);
            const auto out = instance.render (in, 2, { (int) blockSize });

            if (c.processes)
                EXPECT_LT (peak (out), 0.2f) << "input peak " << peak (in);
            else
                EXPECT_EQ (out, in);
        }
    }

    TEST (UnityInterface, HundredInstancesComeAndGo)
    {
        auto& d = effectDefinition();
        std::vector<std::unique_ptr<Instance>> instances;

        for (int i = 0; i < 100; ++i)
            instances.push_back (std::make_unique<Instance> (d, rate, blockSize));

        // Each instance answers for itself.
        for (int i = 0; i < 100; ++i)
            EXPECT_EQ (instances[(size_t) i]->set (parameterIndex (d, "Azimuth"), (float) i / 100.0f), ok);

        for (int i = 0; i < 100; ++i)
        {
            float value = -1.0f;
            instances[(size_t) i]->get (parameterIndex (d, "Azimuth"), &value, nullptr);
            EXPECT_EQ (value, (float) i / 100.0f);
        }

        instances.clear();

        // The library is still usable after its last instance went.
        Instance again (d, rate, blockSize);
        float value = -1.0f;
        EXPECT_EQ (again.get (0, &value, nullptr), ok);
    }
}
