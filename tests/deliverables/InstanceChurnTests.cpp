// A host that creates and destroys instances all day (a game engine entering and leaving play
// mode, a plug-in browser) keeps a process of bounded size: the modules loaded in this process,
// instance after instance.

#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "HostedPlugin.h"

namespace
{
    /** This process's resident set in bytes. */
    long long residentBytes()
    {
        std::ifstream status ("/proc/self/status");
        std::string line;

        while (std::getline (status, line))
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stoll (line.substr (6)) * 1024;

        return -1;
    }

    class InstanceChurn : public testing::TestWithParam<const char*>
    {
    };
}

TEST_P (InstanceChurn, ThreeHundredInstancesOneAfterAnotherKeepTheProcessBounded)
{
#if defined (__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer's allocator keeps no per-thread pools: the bound is the system allocator's";
#endif

    constexpr int numCycles = 300;
    constexpr long long bound = 50ll << 20;

    std::vector<long long> resident;
    juce::AudioBuffer<float> block (2, 256);

    for (int cycle = 0; cycle < numCycles; ++cycle)
    {
        // Each instance starts its loads and plays a few blocks before it goes, most of its
        // loads still under way.
        auto plugin = HostedPlugin::open (GetParam());
        plugin->prepare (48000.0, 256);

        for (int i = 0; i < 4; ++i)
        {
            block.clear();
            block.setSample (0, 0, 0.5f);
            plugin->process (block);
            plugin->idle (1);
        }

        plugin.reset();
        resident.push_back (residentBytes());
    }

    juce::String curve;
    for (int cycle : { 1, 10, 50, 100, 150, 200, 250, 300 })
        curve << cycle << ": " << juce::String ((double) resident[(size_t) cycle - 1] / (1 << 20), 1) << " MB  ";

    RecordProperty ("resident", curve.toStdString());
    std::cout << "resident set after cycle " << curve << std::endl;

    EXPECT_LE (resident.back() - resident[9], bound) << curve;
}

INSTANTIATE_TEST_SUITE_P (Modules, InstanceChurn, testing::Values (ZENTROVA_VST2_PATH, ZENTROVA_UNITY_PATH),
                          [] (const testing::TestParamInfo<const char*>& param)
                          { return std::string (param.index == 0 ? "VST2" : "Unity"); });
