#pragma once

#include <memory>

#include <juce_audio_processors/juce_audio_processors.h>

/** Keeps a message thread running while a processor lives inside Unity on Linux.

    The framework's VST2 and VST3 wrappers run their own message thread on Linux; the Unity
    module (targets/unity) leaves that to this class, and Unity never pumps the plug-in's
    message queue. Without this, the
    background-load polling, the micro-oscillation ticks and every posted warning would never
    run under Unity. One thread serves all instances of the module.
*/
class UnityMessageThread
{
public:
    explicit UnityMessageThread (juce::AudioProcessor::WrapperType wrapperType);
    ~UnityMessageThread();

private:
    struct Holder;
    std::unique_ptr<Holder> holder;

    JUCE_DECLARE_NON_COPYABLE (UnityMessageThread)
};
