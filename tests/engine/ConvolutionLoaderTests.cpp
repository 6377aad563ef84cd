#include <fstream>
#include <string>

#include "ConvolutionTestSupport.h"

using namespace convolution_test;

namespace
{
    /** CPU time in nanoseconds of this process's thread whose name starts with `name`, from
        /proc/self/task; -1 when there is none. */
    long long threadCpuNs (const std::string& name)
    {
        for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        {
            std::ifstream commFile (task.getChildFile ("comm").getFullPathName().toStdString());
            std::string comm;
            std::getline (commFile, comm);

            if (comm.empty() || name.compare (0, comm.size(), comm) != 0)
                continue;

            std::ifstream schedstat (task.getChildFile ("schedstat").getFullPathName().toStdString());
            long long runNs = -1;
            schedstat >> runNs;
            return runNs;
        }

        return -1;
    }

    void runFor (ConvolutionSlot& slot, int blockSize, double seconds, double rate)
    {
        const auto period = std::chrono::duration<double> (blockSize / rate);
        const auto blocks = (int) (seconds * rate / blockSize);
        auto next = std::chrono::steady_clock::now();

        for (int i = 0; i < blocks; ++i)
        {
            run (slot, std::vector<float> ((size_t) blockSize, 0.1f), blockSize);
            next += std::chrono::duration_cast<std::chrono::steady_clock::duration> (period);
            std::this_thread::sleep_until (next);
        }
    }
}

TEST (ConvolutionLoader, SleepsWhileNothingChanges)
{
    constexpr double rate = 48000.0;
    constexpr int blockSize = 64;

    ConvolutionSlot slot;
    slot.prepare (rate, blockSize);

    // A response handed over and faded in leaves the old engine to collect; then nothing
    // changes while the audio thread goes on in real time.
    handOver (slot, randomIr (4800, 1), blockSize);
    runFor (slot, blockSize, 0.4, rate);

    const auto before = threadCpuNs ("Convolution background loader");
    ASSERT_GE (before, 0) << "no loader thread in /proc/self/task";

    runFor (slot, blockSize, 1.0, rate);

    const auto grown = threadCpuNs ("Convolution background loader") - before;
    EXPECT_LT (grown, 2'000'000) << "the idle loader used " << grown / 1000 << " us of CPU in 1 s";

    // Asleep, it still answers the next hand-over at once.
    handOver (slot, makeIr ({ 0.0f, 0.5f }), blockSize);
    EXPECT_EQ (slot.getConvolution().getCurrentIrSize(), 4800);
    run (slot, std::vector<float> ((size_t) blockSize, 0.0f), blockSize);
    EXPECT_EQ (slot.getConvolution().getCurrentIrSize(), 2);
}
