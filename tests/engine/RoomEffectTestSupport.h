#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "ConvolutionTestSupport.h"
#include "engine/ConvolutionSlot.h"

namespace room_effect_test
{
    /** Runs blocks until every slot has built and installed the last response it was given.
        runBlock processes one block through the engine that owns the slots. */
    inline void settle (const std::function<ConvolutionSlot& (int)>& slot, int numSlots, const std::function<void()>& runBlock)
    {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds (20);

        for (;;)
        {
            runBlock();
            bool busy = false;

            for (int i = 0; i < numSlots; ++i)
                busy = busy || ConvolutionSlotTestAccess::irPendingLocked (slot (i)) || slot (i).getConvolution().isLoadPending();

            if (! busy)
                break;

            ASSERT_LT (std::chrono::steady_clock::now(), deadline) << "the responses were never installed";
            std::this_thread::sleep_for (std::chrono::milliseconds (1));
        }

        runBlock();   // installs what the loader has just finished
    }

    /** Largest absolute difference, and the largest magnitude of the reference. */
    inline std::pair<double, double> compare (const std::vector<float>& measured, const std::vector<double>& reference)
    {
        double error = 0.0, peak = 0.0;

        for (size_t i = 0; i < reference.size(); ++i)
        {
            error = std::max (error, std::abs ((double) measured[i] - reference[i]));
            peak = std::max (peak, std::abs (reference[i]));
        }

        return { error, peak };
    }
}
