// The plug-in's convolution against JUCE's stock zero-latency juce::dsp::Convolution, on the
// same responses and the same input, one block per iteration, with the ratio table at the end.

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <time.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <thread>

#include "engine/CrossfadingConvolution.h"
#include "engine/PartitionedConvolver.h"

namespace
{
    constexpr double rate = 48000.0;

    // A room-like response: noise under an exponential decay.
    juce::AudioBuffer<float> roomResponse (int length)
    {
        std::mt19937 rng ((unsigned) length);
        std::normal_distribution<float> noise (0.0f, 0.3f);
        juce::AudioBuffer<float> ir (1, length);

        for (int i = 0; i < length; ++i)
            ir.setSample (0, i, noise (rng) * std::exp (-6.9f * (float) i / (float) length));

        return ir;
    }

    juce::AudioBuffer<float> inputNoise (int length)
    {
        std::mt19937 rng (99);
        std::uniform_real_distribution<float> dist (-0.5f, 0.5f);
        juce::AudioBuffer<float> buffer (1, length);

        for (int i = 0; i < length; ++i)
            buffer.setSample (0, i, dist (rng));

        return buffer;
    }

    template <typename Convolution>
    void runBlocks (benchmark::State& state, Convolution& convolution, int blockSize)
    {
        juce::ScopedNoDenormals noDenormals;
        const auto source = inputNoise (blockSize * 64);
        juce::AudioBuffer<float> work (1, blockSize);
        int position = 0;

        for (auto _ : state)
        {
            work.copyFrom (0, 0, source, 0, position * blockSize, blockSize);
            juce::dsp::AudioBlock<float> block (work);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
            benchmark::DoNotOptimize (work.getReadPointer (0)[0]);
            position = (position + 1) % 64;
        }

        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    // JUCE's convolution builds in the background and installs at a later block, then fades
    // for 0.05 s: run it until the response plays alone.
    bool loadStock (juce::dsp::Convolution& convolution, int irLength, int blockSize)
    {
        convolution.prepare ({ rate, (juce::uint32) blockSize, 1 });
        convolution.loadImpulseResponse (roomResponse (irLength), rate,
                                         juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);

        juce::AudioBuffer<float> silence (1, blockSize);
        const auto processSilence = [&]
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block (silence);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        };

        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (convolution.getCurrentIRSize() != irLength && std::chrono::steady_clock::now() < deadline)
        {
            processSilence();
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (int i = 0; i < (int) (0.1 * rate) / blockSize + 1; ++i)
            processSilence();

        return convolution.getCurrentIRSize() == irLength;
    }

    bool loadOurs (CrossfadingConvolution& convolution, int irLength, int blockSize)
    {
        convolution.loadImpulseResponse (roomResponse (irLength), rate);
        convolution.prepare ({ rate, (juce::uint32) blockSize, 1 });
        return convolution.getCurrentIrSize() == irLength;
    }

    void ours (benchmark::State& state)
    {
        const auto irLength = (int) state.range (0);
        const auto blockSize = (int) state.range (1);

        CrossfadingConvolution convolution;

        if (! loadOurs (convolution, irLength, blockSize))
            state.SkipWithError ("response not installed");

        runBlocks (state, convolution, blockSize);
    }

    void stock (benchmark::State& state)
    {
        const auto irLength = (int) state.range (0);
        const auto blockSize = (int) state.range (1);

        juce::dsp::Convolution convolution;  // zero latency

        if (! loadStock (convolution, irLength, blockSize))
            state.SkipWithError ("response not installed");

        runBlocks (state, convolution, blockSize);
    }

    // Both convolutions block by block in one loop, each timed on its own, so that whatever
    // else the machine does weighs on both alike; the ratio comes from here.
    void paired (benchmark::State& state)
    {
        const auto irLength = (int) state.range (0);
        const auto blockSize = (int) state.range (1);

        CrossfadingConvolution ourConvolution;
        juce::dsp::Convolution stockConvolution;

        if (! loadOurs (ourConvolution, irLength, blockSize) || ! loadStock (stockConvolution, irLength, blockSize))
            state.SkipWithError ("response not installed");

        juce::ScopedNoDenormals noDenormals;
        const auto source = inputNoise (blockSize * 64);
        juce::AudioBuffer<float> work (1, blockSize);
        juce::dsp::AudioBlock<float> block (work);
        juce::dsp::ProcessContextReplacing<float> context (block);
        double oursNs = 0.0, stockNs = 0.0;
        int position = 0;

        for (auto _ : state)
        {
            work.copyFrom (0, 0, source, 0, position * blockSize, blockSize);
            const auto t0 = std::chrono::steady_clock::now();
            ourConvolution.process (context);
            const auto t1 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (work.getReadPointer (0)[0]);

            work.copyFrom (0, 0, source, 0, position * blockSize, blockSize);
            const auto t2 = std::chrono::steady_clock::now();
            stockConvolution.process (context);
            const auto t3 = std::chrono::steady_clock::now();
            benchmark::DoNotOptimize (work.getReadPointer (0)[0]);

            oursNs += std::chrono::duration<double, std::nano> (t1 - t0).count();
            stockNs += std::chrono::duration<double, std::nano> (t3 - t2).count();
            position = (position + 1) % 64;
        }

        const auto blocks = (double) state.iterations();
        state.counters["ours_ns"] = oursNs / blocks;
        state.counters["stock_ns"] = stockNs / blocks;
        state.counters["ratio"] = stockNs / oursNs;
    }

    void sizes (benchmark::internal::Benchmark* b)
    {
        for (auto irLength : { 256, 2048, 24000 })
            for (auto blockSize : { 32, 64, 256, 1024 })
                b->Args ({ irLength, blockSize });

        b->ArgNames ({ "ir", "block" });
    }

    //==============================================================================
    // A whole instance's load: 29 convolutions on one thread, as the processor runs them with
    // "Reverb Order" 3 and its default files at 48 kHz: the 2 head-related responses of the
    // direct path (KEMAR, 558 taps), the 9 channels of the default room (10400) and the 18
    // decoder filters (616). Each convolution here transforms its own input; the processor's
    // room channels and decoder ear pairs share theirs.
    std::vector<int> chainLengths()
    {
        std::vector<int> lengths (2, 558);
        lengths.insert (lengths.end(), 9, 10400);
        lengths.insert (lengths.end(), 18, 616);
        return lengths;
    }

    /** CPU time of the calling thread: on a shared machine, wall-clock times of single blocks
        mostly measure when the scheduler let other processes in. */
    double threadCpuNs()
    {
        timespec now {};
        clock_gettime (CLOCK_THREAD_CPUTIME_ID, &now);
        return (double) now.tv_sec * 1.0e9 + (double) now.tv_nsec;
    }

    /** Times every block of the chain in thread CPU time; reports the mean, the median and the
        99.9th percentile of the block times, and the share of one core that the mean takes in
        real time. */
    template <typename Convolution, typename Load>
    void runChain (benchmark::State& state, Load&& load)
    {
        const auto blockSize = (int) state.range (0);
        const auto lengths = chainLengths();
        std::vector<std::unique_ptr<Convolution>> convolutions;

        for (auto length : lengths)
        {
            convolutions.push_back (std::make_unique<Convolution>());

            if (! load (*convolutions.back(), length, blockSize))
                state.SkipWithError ("response not installed");
        }

        juce::ScopedNoDenormals noDenormals;
        const auto source = inputNoise (blockSize * 64);
        juce::AudioBuffer<float> work (1, blockSize);
        juce::dsp::AudioBlock<float> block (work);
        juce::dsp::ProcessContextReplacing<float> context (block);
        std::vector<double> times;
        times.reserve (1 << 20);
        int position = 0;

        for (auto _ : state)
        {
            const auto t0 = threadCpuNs();

            for (auto& convolution : convolutions)
            {
                work.copyFrom (0, 0, source, 0, position * blockSize, blockSize);
                convolution->process (context);
            }

            const auto t1 = threadCpuNs();
            benchmark::DoNotOptimize (work.getReadPointer (0)[0]);
            times.push_back (t1 - t0);
            position = (position + 1) % 64;
        }

        if (times.empty())
            return;

        // The partitions' schedule repeats every `period` blocks. The median time of each
        // block of that cycle shows what the schedule puts into that callback, without the
        // machine's own noise, which the plain percentile also holds.
        const auto period = (size_t) juce::jmax (1, 16384 / blockSize);
        std::vector<double> phaseMedians;

        if (times.size() >= period * 8)
        {
            for (size_t phase = 0; phase < period; ++phase)
            {
                std::vector<double> same;

                for (auto i = phase; i < times.size(); i += period)
                    same.push_back (times[i]);

                std::nth_element (same.begin(), same.begin() + (long) same.size() / 2, same.end());
                phaseMedians.push_back (same[same.size() / 2]);
            }
        }

        const auto mean = std::accumulate (times.begin(), times.end(), 0.0) / (double) times.size();
        std::sort (times.begin(), times.end());
        const auto median = times[times.size() / 2];
        state.counters["mean_ns"] = mean;
        state.counters["median_ns"] = median;
        state.counters["p999_ns"] = times[juce::jmin (times.size() - 1, (size_t) ((double) times.size() * 0.999))];
        state.counters["p999_ratio"] = state.counters["p999_ns"] / median;
        state.counters["worst_cycle_ratio"] = phaseMedians.empty() ? 0.0
                                              : *std::max_element (phaseMedians.begin(), phaseMedians.end()) / median;
        state.counters["core_pct"] = 100.0 * mean / (1.0e9 * blockSize / rate);
        state.SetItemsProcessed (state.iterations() * blockSize);
    }

    void chainOurs (benchmark::State& state)
    {
        runChain<CrossfadingConvolution> (state, loadOurs);
    }

    void chainStock (benchmark::State& state)
    {
        runChain<juce::dsp::Convolution> (state, loadStock);
    }

    // What the loader does for each response a moving source hands over: plan, allocate and
    // transform a new convolver, or refill one of the same size. Lengths of a direct-path
    // response and of a room channel.
    void buildConvolver (benchmark::State& state)
    {
        const auto ir = roomResponse ((int) state.range (0));
        const auto blockSize = (int) state.range (1);
        PartitionedConvolver reused (ir.getReadPointer (0), ir.getNumSamples(), blockSize);

        for (auto _ : state)
        {
            if (state.range (2) != 0)
            {
                reused.reload (ir.getReadPointer (0), ir.getNumSamples(), blockSize);
                benchmark::DoNotOptimize (&reused);
            }
            else
            {
                PartitionedConvolver convolver (ir.getReadPointer (0), ir.getNumSamples(), blockSize);
                benchmark::DoNotOptimize (&convolver);
            }
        }
    }

    BENCHMARK (buildConvolver)->ArgNames ({ "length", "block", "refill" })
        ->ArgsProduct ({ { 256, 512, 9280, 48000 }, { 64 }, { 0, 1 } })->Unit (benchmark::kMicrosecond);

    // Long enough for every convolution's largest stage to come round many times.
    BENCHMARK (chainOurs)->ArgName ("block")->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->MinTime (3.0);
    BENCHMARK (chainStock)->ArgName ("block")->Arg (32)->Arg (64)->Arg (256)->Arg (1024)->MinTime (3.0);

    BENCHMARK (ours)->Apply (sizes);
    BENCHMARK (stock)->Apply (sizes);
    BENCHMARK (paired)->Apply (sizes);

    // Prints the paired runs' times and ratio (medians over repetitions) once everything ran.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                if (run.error_occurred || run.run_name.function_name != "paired")
                    continue;

                auto& entry = rows[run.run_name.args];

                for (const auto* name : { "ours_ns", "stock_ns", "ratio" })
                {
                    const auto counter = run.counters.find (name);

                    if (counter == run.counters.end())
                        continue;

                    if (run.run_type == Run::RT_Iteration)
                        entry.samples[name].push_back (counter->second.value);
                    else if (run.aggregate_name == "median")
                        entry.medians[name] = counter->second.value;
                }
            }
        }

        void printRatios()
        {
            std::printf ("\n%-22s %14s %15s %14s\n", "ir / block", "ours ns/block", "stock ns/block", "stock / ours");

            for (auto& [args, entry] : rows)
                std::printf ("%-22s %14.0f %15.0f %13.2fx\n", args.c_str(),
                             entry.value ("ours_ns"), entry.value ("stock_ns"), entry.value ("ratio"));
        }

    private:
        struct Row
        {
            std::map<std::string, std::vector<double>> samples;
            std::map<std::string, double> medians;

            double value (const std::string& name)
            {
                if (auto it = medians.find (name); it != medians.end())
                    return it->second;

                auto& values = samples[name];

                if (values.empty())
                    return 0.0;

                std::sort (values.begin(), values.end());
                return values[values.size() / 2];
            }
        };

        std::map<std::string, Row> rows;
    };
}

int main (int argc, char** argv)
{
    benchmark::Initialize (&argc, argv);

    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks (&reporter);
    reporter.printRatios();
    benchmark::Shutdown();
    return 0;
}
