#include <benchmark/benchmark.h>
#include <juce_events/juce_events.h>

#include "core/PluginProcessor.h"
#include "engine/BackgroundWork.h"

#include <algorithm>
#include <cmath>
#include <numeric>
#include <time.h>
#include <vector>

namespace
{
    /** A stereo processor for 48 kHz, and a block of noise to feed it. */
    struct BenchProcessor
    {
        explicit BenchProcessor (int blockSizeToUse) : blockSize (blockSizeToUse)
        {
            juce::AudioProcessor::BusesLayout layout;
            layout.inputBuses.add (juce::AudioChannelSet::stereo());
            layout.outputBuses.add (juce::AudioChannelSet::stereo());
            processor.setBusesLayout (layout);

            juce::Random random (1);

            for (int ch = 0; ch < 2; ++ch)
                for (int i = 0; i < blockSize; ++i)
                    input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);
        }

        void prepare() { processor.prepareToPlay (48000.0, blockSize); }

        void runBlock()
        {
            block.makeCopyOf (input, true);
            processor.processBlock (block, midi);
        }

        /** Runs blocks, and the message loop between them, until the HRTF set, the rooms and
            every response are in place, then a second more for the fades to end. False when
            the loading did not end within about ten seconds: timing then would measure an
            instance that still loads. */
        bool settle()
        {
            for (int i = 0; i < 2000 && ! isBackgroundWorkSettled(); ++i)
            {
                runBlock();
                juce::MessageManager::getInstance()->runDispatchLoopUntil (2);
            }

            if (! isBackgroundWorkSettled())
                return false;

            for (int i = 0; i < 48000 / blockSize; ++i)
                runBlock();

            return true;
        }

        juce::ScopedJuceInitialiser_GUI juce;
        const int blockSize;
        PluginProcessor processor;
        juce::AudioBuffer<float> input { 2, blockSize }, block { 2, blockSize };
        juce::MidiBuffer midi;
    };
}

// The whole chain at 48 kHz with the factory settings, at a small and a common host block size.
static void processBlock (benchmark::State& state)
{
    BenchProcessor b ((int) state.range (0));
    b.prepare();

    if (! b.settle())
    {
        state.SkipWithError ("the instance did not finish loading");
        return;
    }

    for (auto _ : state)
    {
        b.runBlock();
        benchmark::DoNotOptimize (b.block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * b.blockSize);
}

BENCHMARK (processBlock)->Arg (64)->Arg (512);

// The direct path with the shipped measured set and a source that moves before every block
// (each move a lookup and an HRIR hand-over, made outside the timed part, as the message
// thread makes them); the second argument turns "Bypass HRIR" on for comparison.
static void processBlockMovingSource (benchmark::State& state)
{
    BenchProcessor b ((int) state.range (0));

    auto* azimuth = b.processor.getAzimuthParam();
    for (auto* p : b.processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p); withId != nullptr && withId->paramID == "B4")
            p->setValueNotifyingHost (state.range (1) != 0 ? 1.0f : 0.0f);

    b.prepare();

    // The HRTF set and the first responses in place before timing starts.
    if (! b.settle())
    {
        state.SkipWithError ("the instance did not finish loading");
        return;
    }

    float position = 0.0f;

    for (auto _ : state)
    {
        state.PauseTiming();
        position = std::fmod (position + 0.001f, 1.0f);   // 0.36 degrees a block
        azimuth->setValueNotifyingHost (position);
        b.block.makeCopyOf (b.input, true);
        state.ResumeTiming();

        b.processor.processBlock (b.block, b.midi);
        benchmark::DoNotOptimize (b.block.getReadPointer (0));
    }

    state.SetItemsProcessed (state.iterations() * b.blockSize);
}

BENCHMARK (processBlockMovingSource)->ArgNames ({ "block", "bypassHrir" })->Args ({ 64, 0 })->Args ({ 64, 1 })->Args ({ 512, 0 })->Args ({ 512, 1 });

// The whole chain at 48 kHz with "Reverb Order" 1 or 3 (3: every convolution of the instance
// runs), the default rooms and HRTF set. The source stands still, or turns at 72 degrees a second
// of audio (moved before every block, outside the timed part, as the message thread moves it:
// the audio thread's share is the cross-fades). Each block is timed in thread CPU time for the
// median and the 99.9th percentile; core_pct is the mean block's share of one core in real
// time, with the buffer copy that feeds each block. Moving, the mean is that of the timed
// blocks, each with the two clock reads (about a microsecond each on a virtual machine).
static void processBlockFullChain (benchmark::State& state)
{
    BenchProcessor b ((int) state.range (0));
    const auto blockSize = b.blockSize;
    const bool moving = state.range (1) != 0;
    const auto order = juce::String (state.range (2));
    auto* azimuth = b.processor.getAzimuthParam();
    auto position = 0.5f;
    const auto move = [&]
    {
        position = std::fmod (position + 72.0f * (float) blockSize / 48000.0f / 360.0f, 1.0f);
        azimuth->setValueNotifyingHost (position);
    };

    for (auto* p : b.processor.getParameters())
        if (p->getName (64) == "Reverb Order")
            p->setValueNotifyingHost (p->getValueForText (order));

    b.prepare();

    // Rooms, HRTF set and every response in place, and the fades over, before timing starts.
    if (! b.settle())
    {
        state.SkipWithError ("the instance did not finish loading");
        return;
    }

    const auto cpuNs = []
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1.0e9 + (double) now.tv_nsec;
    };

    std::vector<double> times;
    times.reserve (1 << 20);

    for (auto _ : state)
    {
        if (moving)
            move();

        b.block.makeCopyOf (b.input, true);
        const auto t0 = cpuNs();
        b.processor.processBlock (b.block, b.midi);
        times.push_back (cpuNs() - t0);
        benchmark::DoNotOptimize (b.block.getReadPointer (0));
    }

    // The share of a core comes from a second run timed as a whole: the two clock reads of each
    // block above are system calls that cost about a microsecond each on a virtual machine.
    const auto blocks = moving ? 0 : juce::jmax ((size_t) 1, times.size());
    const auto wholeStart = cpuNs();

    for (size_t i = 0; i < blocks; ++i)
    {
        b.runBlock();
        benchmark::DoNotOptimize (b.block.getReadPointer (0));
    }

    const auto mean = moving ? std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size()
                             : (cpuNs() - wholeStart) / (double) blocks;
    std::sort (times.begin(), times.end());
    state.counters["core_pct"] = 100.0 * mean / (1.0e9 * blockSize / 48000.0);
    state.counters["mean_ns"] = mean;
    state.counters["median_ns"] = times[times.size() / 2];
    state.counters["p999_ns"] = times[juce::jmin (times.size() - 1, (size_t) ((double) times.size() * 0.999))];
    state.SetItemsProcessed (state.iterations() * blockSize);
}

BENCHMARK (processBlockFullChain)->ArgNames ({ "block", "moving", "order" })->ArgsProduct ({ { 32, 64, 256, 1024 }, { 0, 1 }, { 1, 3 } })->MinTime (3.0);

//==============================================================================
#include <atomic>
#include <chrono>
#include <thread>

// A sound card's host: one 64-sample period due every 1.33 ms, handed over whole or as 3 + 61
// back to back, with "Reverb Order" 3 and "Azimuth" automated from the audio thread every
// period or held still, for 3 s of audio after the instance settled. The callbacks are timed
// on the wall clock, as the sound card sees them: their median, 99.9th percentile and
// longest, the longest period's two callbacks together, and how many blocks waited for the
// background work (none may: a real-time host's blocks never wait).
static void pacedRealTimeHost (benchmark::State& state)
{
    BenchProcessor b (64);
    const bool split = state.range (0) != 0;
    const bool moving = state.range (1) != 0;
    auto* azimuth = b.processor.getAzimuthParam();

    for (auto* p : b.processor.getParameters())
        if (p->getName (64) == "Reverb Order")
            p->setValueNotifyingHost (p->getValueForText ("3"));

    b.prepare();

    if (! b.settle())
    {
        state.SkipWithError ("the instance did not finish loading");
        return;
    }

    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (64.0 / 48000.0));
    const int periods = 3 * 48000 / 64;
    std::vector<double> callbacks, periodTimes;
    callbacks.reserve (2 * periods);
    periodTimes.reserve (periods);
    const auto waitedBefore = b.processor.getOfflineBlockCount();

    for (auto _ : state)
    {
        std::atomic<bool> done { false };

        // Settling ran the blocks back to back, as an export does: the pace starts over.
        b.processor.prepareToPlay (48000.0, 64);

        std::thread audio ([&]
        {
            juce::AudioBuffer<float> first (2, 3), second (2, 61), whole (2, 64);
            auto due = Clock::now();

            const auto run = [&] (juce::AudioBuffer<float>& buffer, int offset)
            {
                for (int ch = 0; ch < 2; ++ch)
                    buffer.copyFrom (ch, 0, b.input, ch, offset, buffer.getNumSamples());

                const auto t0 = Clock::now();
                b.processor.processBlock (buffer, b.midi);
                const auto seconds = std::chrono::duration<double> (Clock::now() - t0).count();
                callbacks.push_back (seconds);
                return seconds;
            };

            for (int k = 0; k < periods; ++k)
            {
                std::this_thread::sleep_until (due);

                if (moving)
                    azimuth->setValueNotifyingHost ((float) (k % 1500) / 1500.0f);

                periodTimes.push_back (split ? run (first, 0) + run (second, 3) : run (whole, 0));

                // A period missed by more than two is dropped, as after an overrun.
                due += period;
                if (Clock::now() > due + 2 * period)
                    due = Clock::now();
            }

            done = true;
        });

        while (! done.load())
            juce::MessageManager::getInstance()->runDispatchLoopUntil (5);

        audio.join();
    }

    std::sort (callbacks.begin(), callbacks.end());
    state.counters["median_us"] = 1.0e6 * callbacks[callbacks.size() / 2];
    state.counters["p999_us"] = 1.0e6 * callbacks[juce::jmin (callbacks.size() - 1, (size_t) ((double) callbacks.size() * 0.999))];
    state.counters["max_us"] = 1.0e6 * callbacks.back();
    state.counters["max_period_us"] = 1.0e6 * *std::max_element (periodTimes.begin(), periodTimes.end());
    state.counters["waited_blocks"] = b.processor.getOfflineBlockCount() - waitedBefore;
}

BENCHMARK (pacedRealTimeHost)->ArgNames ({ "split", "moving" })->ArgsProduct ({ { 0, 1 }, { 0, 1 } })->Iterations (1)->UseRealTime();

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
