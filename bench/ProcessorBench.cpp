#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"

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

//==============================================================================
#include "engine/IldModel.h"

// The ILD stage alone on the shipped 48 kHz model. Moving: the source turns by 2 degrees and
// changes distance every block, so every block looks up and cross-faded to a new coefficient
// set (the lookup runs here too, where in the plug-in an updating thread runs it); still: the
// two sections per ear and nothing else.
static void ildStage (benchmark::State& state)
{
    juce::ScopedJuceInitialiser_GUI juce;
    const auto blockSize = (int) state.range (0);
    const bool moving = state.range (1) != 0;

    IldModel model (juce::File (ZENTROVA_BENCH_RESOURCES).getChildFile ("zentrova_ild_model.sofa"));
    model.updatePosition (0.5, 0.0, 0.5);
    model.prepare (48000.0, blockSize);

    for (int i = 0; i < 500 && ! model.isActive(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (10);

    if (! model.isActive())
    {
        state.SkipWithError ("the ILD model did not load");
        return;
    }

    juce::AudioBuffer<float> input (2, blockSize), block (2, blockSize);
    juce::Random random (1);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < blockSize; ++i)
            input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    int step = 0;

    for (auto _ : state)
    {
        if (moving)
        {
            ++step;
            const auto azimuth = juce::degreesToRadians ((double) (step * 2 % 360) - 180.0);
            model.updatePosition (azimuth, 0.0, step % 2 == 0 ? 0.5 : 0.3);
        }

        block.makeCopyOf (input, true);
        model.process (block);
        benchmark::DoNotOptimize (block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (ildStage)->ArgNames ({ "block", "moving" })->Args ({ 64, 0 })->Args ({ 64, 1 })->Args ({ 512, 0 })->Args ({ 512, 1 });
