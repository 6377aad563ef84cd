// The plug-in's convolution against JUCE's stock zero-latency juce::dsp::Convolution, on the
// same responses and the same input, one block per iteration, with the ratio table at the end.

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <thread>

#include "engine/CrossfadingConvolution.h"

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
