#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "ProcessorFixture.h"

// A host driven by a sound card, with the shipped data beside the tests: automation starts
// lookups and builds here, which a block that took the host for an exporting one would wait for.
class PacedHost : public ProcessorFixture
{
protected:
    /** Calls period (k) for periods of 64 samples, each when it is due, from an audio thread,
        while this thread runs the message loop. A period missed by more than two is dropped,
        as after an overrun. */
    template <typename Period>
    static void playAsASoundCard (int periods, Period&& period)
    {
        std::atomic<bool> done { false };
        std::thread audio ([&]
        {
            using Clock = std::chrono::steady_clock;
            const auto length = std::chrono::duration_cast<Clock::duration> (std::chrono::duration<double> (blockSize / rate));
            auto due = Clock::now();

            for (int k = 0; k < periods; ++k)
            {
                std::this_thread::sleep_until (due);
                period (k);

                due += length;
                if (Clock::now() > due + 2 * length)
                    due = Clock::now();
            }

            done = true;
        });

        while (! done.load())
            runMessageLoopFor (10);

        audio.join();
    }
};

TEST_F (PacedHost, SplittingPeriodsInRealTimeNeverMakesABlockWait)
{
    prepare();

    // A sound card's host: each 64-sample period handed over as 3 + 61 back to back when it
    // is due, "Azimuth" automated with every period (handed to the message thread).
    auto& azimuthParam = param ("F8");
    juce::MidiBuffer midi;

    playAsASoundCard (600, [&] (int k)
    {
        azimuthParam.setValueNotifyingHost ((float) (k % 200) / 200.0f);

        auto first = constantBlock (0.1f, 0.1f, 3);
        auto second = constantBlock (0.1f, 0.1f, 61);
        processor->processBlock (first, midi);
        processor->processBlock (second, midi);
    });

    EXPECT_EQ (processor->getOfflineBlockCount(), 0);
}

TEST_F (PacedHost, SplittingPeriodsInRealTimeSoundsAsTheSameBlocksRenderedOffline)
{
    // The same blocks through two instances with the source still and "Reverb Order" 3: one
    // paced as a sound card's host that hands each 64-sample period over as 3 + 61, the other
    // told it renders offline and fed back to back. Each is prepared again once its loads have
    // ended, so that the paced one starts with what the offline one waits for.
    auto offline = std::make_unique<PluginProcessor>();
    offline->setNonRealtime (true);

    const auto setUp = [this]
    {
        setPlain ("F8", 60.0f);
        setInt ("I0", 3);
        prepare();
        EXPECT_TRUE (runMessageLoopUntil ([this] { return ! processor->isBackgroundWorkPending(); }));
        processor->prepareToPlay (rate, blockSize);
    };

    setUp();
    std::swap (processor, offline);
    setUp();
    std::swap (processor, offline);

    constexpr int periods = 400;
    juce::AudioBuffer<float> input (2, periods * blockSize);
    juce::Random random (7);

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
            input.setSample (ch, i, random.nextFloat() * 0.5f - 0.25f);

    auto paced = input, rendered = input;

    const auto process = [] (PluginProcessor& instance, juce::AudioBuffer<float>& audio, int start, int n)
    {
        juce::AudioBuffer<float> view (audio.getArrayOfWritePointers(), 2, start, n);
        juce::MidiBuffer midi;
        instance.processBlock (view, midi);
    };

    playAsASoundCard (periods, [&] (int k)
    {
        process (*processor, paced, k * blockSize, 3);
        process (*processor, paced, k * blockSize + 3, blockSize - 3);
    });

    for (int k = 0; k < periods; ++k)
    {
        process (*offline, rendered, k * blockSize, 3);
        process (*offline, rendered, k * blockSize + 3, blockSize - 3);
    }

    EXPECT_EQ (processor->getOfflineBlockCount(), 0);
    EXPECT_GT (offline->getOfflineBlockCount(), 0);

    float largest = 0.0f, peak = 0.0f;

    for (int ch = 0; ch < 2; ++ch)
        for (int i = 0; i < input.getNumSamples(); ++i)
        {
            largest = juce::jmax (largest, std::abs (paced.getSample (ch, i) - rendered.getSample (ch, i)));
            peak = juce::jmax (peak, std::abs (rendered.getSample (ch, i)));
        }

    EXPECT_GT (peak, 0.01f);
    EXPECT_LT (largest, 1.0e-6f) << "peak " << peak;
}
