#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

/** Tells a VST3 host the value that a stepped parameter keeps when the host gave it a value
    between its steps.

    A VST3 host holds its own copy of every value it sets through the edit controller and
    reads that copy back, so a switch set to 0.49 would read back 0.49 while the instance acts
    on, and saves, 0. The framework's wrapper does not pass a change on to the host while the
    host's own set is under way; the kept value is sent once that set has returned, from the
    message loop, as an edit of the plug-in's. VST2 and Unity read the value from the
    parameter itself and need no such report.
*/
class QuantisedValueEcho : private juce::AsyncUpdater
{
public:
    explicit QuantisedValueEcho (juce::AudioProcessorParameter& parameterToReport) : parameter (parameterToReport) {}
    ~QuantisedValueEcho() override { cancelPendingUpdate(); }

    /** After the parameter was set to given and now holds kept. Reports kept when they differ
        and the set came from a VST3 host's edit controller, which calls on the message
        thread (automation that comes with a block sets the processor only). [any thread] */
    void afterSet (float given, float kept, juce::AudioProcessor::WrapperType wrapperType)
    {
        if (given != kept && wrapperType == juce::AudioProcessor::wrapperType_VST3
            && juce::MessageManager::existsAndIsCurrentThread())
            triggerAsyncUpdate();
    }

private:
    void handleAsyncUpdate() override { parameter.sendValueChangedMessageToListeners (parameter.getValue()); }

    juce::AudioProcessorParameter& parameter;

    JUCE_DECLARE_NON_COPYABLE (QuantisedValueEcho)
};
