// The plug-in's convolution against JUCE's stock zero-latency juce::dsp::Convolution, on the
// same responses and the same input, one block per iteration, with the ratio table at the end.

#include <benchmark/benchmark.h>
#include <juce_dsp/juce_dsp.h>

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

    void ours (benchmark::State& state)
    {
        const auto irLength = (int) state.range (0);
        const auto blockSize = (int) state.range (1);

        CrossfadingConvolution convolution;
        convolution.loadImpulseResponse (roomResponse (irLength), rate);
        convolution.prepare ({ rate, (juce::uint32) blockSize, 1 });

        if (convolution.getCurrentIrSize() != irLength)
            state.SkipWithError ("response not installed");

        runBlocks (state, convolution, blockSize);
    }

    void stock (benchmark::State& state)
    {
        const auto irLength = (int) state.range (0);
        const auto blockSize = (int) state.range (1);

        juce::dsp::Convolution convolution;  // zero latency
        convolution.prepare ({ rate, (juce::uint32) blockSize, 1 });
        convolution.loadImpulseResponse (roomResponse (irLength), rate,
                                         juce::dsp::Convolution::Stereo::no,
                                         juce::dsp::Convolution::Trim::no,
                                         juce::dsp::Convolution::Normalise::no);

        // It builds in the background and installs at a later block, then fades for 0.05 s.
        juce::AudioBuffer<float> silence (1, blockSize);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (10);

        while (convolution.getCurrentIRSize() != irLength && std::chrono::steady_clock::now() < deadline)
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block (silence);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        for (int i = 0; i < (int) (0.1 * rate) / blockSize + 1; ++i)
        {
            silence.clear();
            juce::dsp::AudioBlock<float> block (silence);
            convolution.process (juce::dsp::ProcessContextReplacing<float> (block));
        }

        if (convolution.getCurrentIRSize() != irLength)
            state.SkipWithError ("response not installed");

        runBlocks (state, convolution, blockSize);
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

    // Keeps each run's time per block, to print the ratio once everything has run.
    class RatioReporter : public benchmark::ConsoleReporter
    {
    public:
        void ReportRuns (const std::vector<Run>& runs) override
        {
            ConsoleReporter::ReportRuns (runs);

            for (const auto& run : runs)
            {
                if (run.error_occurred || run.run_type != Run::RT_Iteration)
                    continue;

                const auto name = run.run_name.function_name;
                const auto args = run.run_name.args;
                times[args][name] = run.GetAdjustedRealTime();
            }
        }

        void printRatios() const
        {
            std::printf ("\n%-22s %14s %14s %8s\n", "ir / block", "ours ns/block", "stock ns/block", "ratio");

            for (const auto& [args, byName] : times)
            {
                const auto o = byName.find ("ours"), s = byName.find ("stock");

                if (o == byName.end() || s == byName.end())
                    continue;

                std::printf ("%-22s %14.0f %14.0f %7.2fx\n", args.c_str(), o->second, s->second, s->second / o->second);
            }
        }

    private:
        std::map<std::string, std::map<std::string, double>> times;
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
