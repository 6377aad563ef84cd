#pragma once

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"

/** A prepared processor with helpers to set parameters by ID and to run constant blocks. */
class ProcessorFixture : public ::testing::Test
{
protected:
    static constexpr double rate = 48000.0;
    static constexpr int blockSize = 64;

    void SetUp() override
    {
        processor = std::make_unique<PluginProcessor>();
    }

    void prepare (int numInputs = 2)
    {
        // As a wrapper does: the framework leaves the buses inactive until the host picks a layout.
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (numInputs == 1 ? juce::AudioChannelSet::mono() : juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (processor->setBusesLayout (layout));

        processor->prepareToPlay (rate, blockSize);
    }

    juce::AudioProcessorParameter& param (const juce::String& id)
    {
        for (auto* p : processor->getParameters())
            if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
                if (withId->getParameterID() == id)
                    return *p;

        ADD_FAILURE() << "no parameter " << id;
        return *processor->getParameters()[0];
    }

    void setSwitch (const juce::String& id, bool on) { param (id).setValue (on ? 1.0f : 0.0f); }

    /** Sets a continuous parameter to a value in its unit (unclamped, as a host may). */
    void setPlain (const juce::String& id, float plain)
    {
        auto& p = dynamic_cast<AudioParameterFloat2&> (param (id));
        p.setValue ((plain - p.getMinimum()) / (p.getMaximum() - p.getMinimum()));
    }

    void setInt (const juce::String& id, int plain)
    {
        auto& p = dynamic_cast<CustomAudioParamInt&> (param (id));
        p.setValue ((float) (plain - p.getMinimum()) / (float) juce::jmax (1, p.getMaximum() - p.getMinimum()));
    }

    /** A block holding left and right constants. */
    static juce::AudioBuffer<float> constantBlock (float left, float right, int n = blockSize)
    {
        juce::AudioBuffer<float> b (2, n);
        juce::FloatVectorOperations::fill (b.getWritePointer (0), left, n);
        juce::FloatVectorOperations::fill (b.getWritePointer (1), right, n);
        return b;
    }

    juce::AudioBuffer<float> run (juce::AudioBuffer<float> block)
    {
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);
        return block;
    }

    /** The processed value of a constant block, once any distance ramp has settled. */
    float steadyOutput (float left, float right, int channel = 0)
    {
        run (constantBlock (left, right));
        return run (constantBlock (left, right)).getSample (channel, blockSize - 1);
    }

public:
    /** Runs the message loop until the condition holds, for at most five seconds. */
    template <typename Condition>
    static bool runMessageLoopUntil (Condition condition)
    {
        for (int i = 0; i < 500 && ! condition(); ++i)
            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

        return condition();
    }

    static void runMessageLoopFor (int milliseconds)
    {
        juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
    }

protected:
    std::unique_ptr<PluginProcessor> processor;
};
