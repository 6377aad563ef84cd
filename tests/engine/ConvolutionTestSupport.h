#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "engine/ConvolutionSlot.h"
#include "engine/CrossfadingConvolution.h"

/** Reaches the slot's hand-over state, so tests can hold its lock as either side would. */
struct ConvolutionSlotTestAccess
{
    static juce::SpinLock& lock (ConvolutionSlot& slot) { return slot.lock; }
    static bool irPending (ConvolutionSlot& slot) { return slot.irPending; }

    /** The same, safe while another thread processes the slot. */
    static bool irPendingLocked (ConvolutionSlot& slot)
    {
        const juce::SpinLock::ScopedLockType scopedLock (slot.lock);
        return slot.irPending;
    }
};

/** Reaches a convolution's loader side: whether a built response waits for the audio thread,
    and the lock every loader round with work for it takes. Holding that lock keeps the loader
    out, so the audio side can run ahead of the loader's clock however slowly the machine
    schedules either thread. */
struct CrossfadingConvolutionTestAccess
{
    static bool builtResponseWaiting (const CrossfadingConvolution& convolution) { return convolution.ready.load() != nullptr; }
    static std::mutex& buildLock (CrossfadingConvolution& convolution) { return convolution.buildLock; }
};

namespace convolution_test
{
    inline juce::AudioBuffer<float> makeIr (std::initializer_list<float> samples)
    {
        juce::AudioBuffer<float> ir (1, (int) samples.size());
        int i = 0;

        for (auto s : samples)
            ir.setSample (0, i++, s);

        return ir;
    }

    inline juce::AudioBuffer<float> randomIr (int length, unsigned seed)
    {
        std::mt19937 rng (seed);
        std::uniform_real_distribution<float> dist (-1.0f, 1.0f);
        juce::AudioBuffer<float> ir (1, length);

        for (int i = 0; i < length; ++i)
            ir.setSample (0, i, dist (rng));

        return ir;
    }

    /** Waits until the loader has built everything the convolution has queued. */
    inline void waitForLoader (const CrossfadingConvolution& convolution)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (convolution.isLoadPending())
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the loader never built the response";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    /** Waits until the loader has built a response that the audio thread has not taken yet. */
    inline void waitForBuiltResponse (const CrossfadingConvolution& convolution)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        while (! CrossfadingConvolutionTestAccess::builtResponseWaiting (convolution))
        {
            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the loader never built the held response";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }
    }

    /** Runs `input` through the slot in blocks of blockSize and returns the output. */
    inline std::vector<float> run (ConvolutionSlot& slot, std::vector<float> signal, int blockSize)
    {
        for (size_t done = 0; done < signal.size(); done += (size_t) blockSize)
        {
            const auto n = juce::jmin ((size_t) blockSize, signal.size() - done);
            float* channel = signal.data() + done;
            slot.process (juce::dsp::AudioBlock<float> (&channel, 1, n));
        }

        return signal;
    }

    /** One block that posts a handed-over response, then waits until it is built; the next
        block installs it. */
    inline void handOver (ConvolutionSlot& slot, juce::AudioBuffer<float> ir, int blockSize)
    {
        slot.setImpulseResponse (std::move (ir));
        run (slot, std::vector<float> ((size_t) blockSize, 0.0f), blockSize);
        waitForLoader (slot.getConvolution());
    }
}
