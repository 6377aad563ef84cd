#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "engine/BackgroundWork.h"

#include <cmath>

// The whole chain at 48 kHz with the factory settings, at a small and a common host block size.
static void processBlock (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);

    PluginProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);
    processor.prepareToPlay (48000.0, blockSize);

    juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    for (auto _ : state)
    {
        block.makeCopyOf (input, true);
        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (processBlock)->Arg (64)->Arg (512);

// The direct path with the shipped measured set and a source that moves before every block
// (each move a lookup and an HRIR hand-over, made outside the timed part, as the message
// thread makes them); the second argument turns "Bypass HRIR" on for comparison.
static void processBlockMovingSource (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);

    PluginProcessor processor;
    juce::AudioProcessor::BusesLayout layout;
    layout.inputBuses.add (juce::AudioChannelSet::stereo());
    layout.outputBuses.add (juce::AudioChannelSet::stereo());
    processor.setBusesLayout (layout);

    auto* azimuth = processor.getAzimuthParam();
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == "B4")
            p->setValueNotifyingHost (state.range (1) != 0 ? 1.0f : 0.0f);

    processor.prepareToPlay (48000.0, blockSize);

    // The HRTF set and the first responses in place before timing starts.
    for (int i = 0; i < 2000 && ! isBackgroundWorkSettled(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

    juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize);
    juce::MidiBuffer midi;
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    float position = 0.0f;

    for (auto _ : state)
    {
        state.PauseTiming();
        position = std::fmod (position + 0.001f, 1.0f);   // 0.36 degrees a block
        azimuth->setValueNotifyingHost (position);
        block.makeCopyOf (input, true);
        state.ResumeTiming();

        processor.processBlock (block, midi);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (processBlockMovingSource)->ArgNames ({ "block", "bypassHrir" })->Args ({ 64, 0 })->Args ({ 64, 1 })->Args ({ 512, 0 })->Args ({ 512, 1 });
