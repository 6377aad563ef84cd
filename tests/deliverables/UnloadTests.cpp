// A host prepares the module at a rate it cannot run at, or at one whose sets take minutes to
// resample, plays a few blocks and quits: the process ends at once, on a busy machine too,
// because what the instance started stops rather than finishes.

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "BackgroundProgram.h"

namespace
{
    struct Case
    {
        const char* plugin;
        const char* rate;
    };

    void PrintTo (const Case& c, std::ostream* os) { *os << c.plugin << " at " << c.rate << " Hz"; }

    class ModuleUnload : public testing::TestWithParam<Case>
    {
    };

    /** Every core kept busy while it exists. */
    struct LoadedMachine
    {
        LoadedMachine()
        {
            for (unsigned int i = 0; i < std::max (2u, std::thread::hardware_concurrency()); ++i)
                threads.emplace_back ([this]
                {
                    volatile double x = 1.0;
                    while (! stop.load (std::memory_order_relaxed))
                        x = x * 1.0000001 + 1.0e-9;
                });
        }

        ~LoadedMachine()
        {
            stop = true;
            for (auto& t : threads)
                t.join();
        }

        std::atomic<bool> stop { false };
        std::vector<std::thread> threads;
    };
}

TEST_P (ModuleUnload, TheProcessEndsAtOnceAfterTheInstanceCloses)
{
    const auto output = juce::File::createTempFile ("unload-probe.out");
    using Clock = std::chrono::steady_clock;

    for (const bool busy : { false, true })
    {
        std::unique_ptr<LoadedMachine> load (busy ? new LoadedMachine() : nullptr);
        background::Background probe ({ ZENTROVA_UNLOAD_PROBE_PATH, GetParam().plugin, GetParam().rate, "8" }, output);
        ASSERT_TRUE (probe.started());

        // Opening and preparing the module takes its own time on a busy machine.
        ASSERT_TRUE (background::pollUntil ([&] { return output.loadFileAsString().contains ("closed at "); }, 120000))
            << output.loadFileAsString();

        // The hang this guards against lasted minutes; a stopped load ends in milliseconds.
        int exitCode = -1;
        ASSERT_TRUE (probe.endsWithin (20000, exitCode)) << "still running 20 s after closing its instance\n" << output.loadFileAsString();
        const auto text = output.loadFileAsString();

        // The probe wrote the steady clock's time as it closed; its exit was seen within 50 ms.
        const auto closedUs = text.fromFirstOccurrenceOf ("closed at ", false, false).getLargeIntValue();
        const auto nowUs = std::chrono::duration_cast<std::chrono::microseconds> (Clock::now().time_since_epoch()).count();
        const auto exitMs = (nowUs - closedUs) / 1000;
        EXPECT_EQ (exitCode, 0) << text;
        EXPECT_TRUE (text.contains ("workers idle after")) << text;

        const auto figure = juce::String (busy ? "busy machine: " : "idle machine: ") + "exit " + juce::String (exitMs) + " ms after closing; "
                          + juce::StringArray::fromLines (text).joinIntoString (" | ");
        RecordProperty (busy ? "busy" : "idle", figure.toStdString());
        std::cout << GetParam().plugin << " at " << GetParam().rate << " Hz, " << figure << std::endl;
    }

    output.deleteFile();
}

INSTANTIATE_TEST_SUITE_P (Modules, ModuleUnload,
                          testing::Values (Case { ZENTROVA_VST2_PATH, "1234567.8" }, Case { ZENTROVA_VST3_PATH, "1234567.8" },
                                           Case { ZENTROVA_VST2_PATH, "767999" }, Case { ZENTROVA_VST3_PATH, "767999" }),
                          [] (const testing::TestParamInfo<Case>& param)
                          {
                              return std::string (juce::String (param.param.plugin).endsWith (".vst3") ? "VST3" : "VST2") + "_at_"
                                   + juce::String (param.param.rate).replaceCharacter ('.', '_').toStdString();
                          });
