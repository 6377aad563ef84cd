#pragma once

// Unity's native audio plug-in interface: the C records and callbacks through which Unity's
// audio mixer loads an effect from a shared library named "audioplugin_*", as Unity documents
// them for its native audio plug-in SDK. Declared here for the Unity module and for
// zentrova-host, which drives the module as Unity does. Field order and widths are the ABI;
// the names are this project's.

#include <cstddef>
#include <cstdint>

namespace unity_audio
{
    /** The interface version this module is written against (1.4.1). */
    constexpr std::uint32_t apiVersion = 0x010401;

    /** What every callback returns. */
    enum Result : int
    {
        ok = 0,
        unsupported = 1
    };

    /** UnityAudioEffectState's flags: what the mixer is doing with the effect right now. */
    namespace StateFlags
    {
        constexpr std::uint32_t isPlaying = 1u << 0;
        constexpr std::uint32_t isPaused = 1u << 1;
        constexpr std::uint32_t isMuted = 1u << 2;
        constexpr std::uint32_t isSideChainTarget = 1u << 3;
    }

    /** The effect definition's flags: what kind of effect it is. An ordinary effect sets none. */
    namespace DefinitionFlags
    {
        constexpr std::uint64_t isSideChainTarget = 1u << 0;
        constexpr std::uint64_t isSpatializer = 1u << 1;
        constexpr std::uint64_t isAmbisonicDecoder = 1u << 2;
        constexpr std::uint64_t appliesDistanceAttenuation = 1u << 3;
    }

    struct EffectState;

    using DistanceAttenuationCallback = int (*) (EffectState*, float distanceIn, float attenuationIn, float* attenuationOut);

    /** Source and listener of a spatialiser effect; unused by an ordinary effect. */
    struct SpatializerData
    {
        float listenerMatrix[16];
        float sourceMatrix[16];
        float spatialBlend;
        float reverbZoneMix;
        float spread;
        float stereoPan;
        DistanceAttenuationCallback distanceAttenuation;
        float minDistance;
        float maxDistance;
    };

    /** Source and listener of an Ambisonic decoder; unused by an ordinary effect. */
    struct AmbisonicData
    {
        float listenerMatrix[16];
        float sourceMatrix[16];
        float spatialBlend;
        float reverbZoneMix;
        float spread;
        float stereoPan;
        DistanceAttenuationCallback distanceAttenuation;
        int ambisonicOutChannels;
        float volume;
    };

    /** One effect instance as Unity hands it to every callback. Unity owns it; the effect keeps
        its own object in effectData. Hosts of version 1.0 end the record after `internal`, so
        structSize tells whether the later fields are there.
    */
    struct EffectState
    {
        std::uint32_t structSize;
        std::uint32_t sampleRate;
        std::uint64_t currentDspTick;
        std::uint64_t previousDspTick;
        float* sideChainBuffer;
        void* effectData;
        std::uint32_t flags;        // StateFlags
        void* internal;             // Unity's own
        SpatializerData* spatializerData;
        std::uint32_t dspBufferSize;
        std::uint32_t hostApiVersion;
        AmbisonicData* ambisonicData;
    };

    /** True when the host's record is recent enough to carry its DSP buffer size. */
    inline bool carriesDspBufferSize (const EffectState& state) noexcept
    {
        return state.structSize >= offsetof (EffectState, dspBufferSize) + sizeof (EffectState::dspBufferSize);
    }

    /** One parameter as the mixer shows it; the texts are NUL-terminated within their fields. */
    struct ParameterDefinition
    {
        char name[16];
        char unit[16];
        const char* description; // must stay valid as long as the library is loaded
        float minimum;
        float maximum;
        float defaultValue;
        float displayScale;
        float displayExponent;
    };

    using CreateCallback = int (*) (EffectState*);
    using ReleaseCallback = int (*) (EffectState*);
    using ResetCallback = int (*) (EffectState*);
    /** Interleaved buffers of `length` frames. */
    using ProcessCallback = int (*) (EffectState*, float* in, float* out, unsigned int length, int inChannels, int outChannels);
    using SetPositionCallback = int (*) (EffectState*, unsigned int position);
    using SetFloatParameterCallback = int (*) (EffectState*, int index, float value);
    /** valueText may be null. */
    using GetFloatParameterCallback = int (*) (EffectState*, int index, float* value, char* valueText);
    using GetFloatBufferCallback = int (*) (EffectState*, const char* name, float* buffer, int numSamples);

    /** One effect the library offers. Unity reads parameters through parameterStructSize, so
        a newer host can read an older plug-in's array.
    */
    struct EffectDefinition
    {
        std::uint32_t structSize;
        std::uint32_t parameterStructSize;
        std::uint32_t apiVersion;
        std::uint32_t pluginVersion;
        std::uint32_t channels; // 0 for an effect (any count); a generator gives its own
        std::uint32_t numParameters;
        std::uint64_t flags;    // DefinitionFlags
        char name[32];
        CreateCallback create;
        ReleaseCallback release;
        ResetCallback reset;
        ProcessCallback process;
        SetPositionCallback setPosition;
        ParameterDefinition* parameters;
        SetFloatParameterCallback setFloatParameter;
        GetFloatParameterCallback getFloatParameter;
        GetFloatBufferCallback getFloatBuffer;
    };

    /** The library's one entry point: sets *definitions to an array of effect definitions that
        stays valid while the library is loaded, and returns how many it holds.
    */
    using GetDefinitionsFunction = int (*) (EffectDefinition*** definitions);
    constexpr const char* getDefinitionsSymbol = "UnityGetAudioEffectDefinitions";
}
