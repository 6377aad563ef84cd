#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>


class PluginProcessor;

/** A host switch, on at 0.5 and above.

    Unlike its framework base it keeps and reports exactly 0 or 1, whatever value it is given,
    so that what a host reads back is what a saved state keeps (a VST3 host, which holds its
    own copy, is told the value kept); and like the other parameter
    classes it runs its owner's change handler on the setting thread, here only when the
    switch turns on or off (a host may send the same value with every block, and some
    handlers restart what they control).

    The base's own value is never written: read the switch through this class (get(),
    getValue()), never through a juce::AudioParameterBool pointer's get().
*/
class SwitchParameter : public juce::AudioParameterBool
{
public:
    SwitchParameter (const juce::String& parameterID, const juce::String& parameterName,
                     PluginProcessor& ownerProcessor);

    ~SwitchParameter() override;

    float getValue() const override;
    void setValue (float newValue) override;

    /** Whether the switch is on. [any thread] */
    bool get() const noexcept { return on.load(); }
    operator bool() const noexcept { return get(); }

    /** Whether the last value set lay off 0 and 1. [any thread] */
    bool keepsOtherThanLastGiven() const noexcept { return lastGiven.load() != getValue(); }

private:
    std::atomic<bool> on { false };
    std::atomic<float> lastGiven { 0.0f };
    PluginProcessor* const owner;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (SwitchParameter)
};
