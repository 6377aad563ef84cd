// A host in one process: opens a module, prepares one instance at the rate given, plays a few
// blocks, closes the instance and ends, printing when it closed and how long the module's SOFA
// workers went on working after that.
//
//   deliverable_unload_probe PLUGIN RATE BLOCKS

#include <chrono>
#include <iostream>
#include <thread>

#include "HostedPlugin.h"
#include "ThreadStatus.h"

namespace
{
    bool anyLoaderWorking() { return anyThreadNamedWorking ("Sofa loader thr"); }
}

int main (int argc, char* argv[])
{
    if (argc != 4)
    {
        std::cerr << "usage: deliverable_unload_probe PLUGIN RATE BLOCKS" << std::endl;
        return 2;
    }

    // No window: the module logs its warnings.
    setenv ("DISPLAY", ":no-display", 1);

    const auto rate = juce::String (argv[2]).getDoubleValue();
    const auto blocks = juce::String (argv[3]).getIntValue();
    int result = 0;

    {
        juce::ScopedJuceInitialiser_GUI framework;

        try
        {
            auto plugin = HostedPlugin::open (juce::CharPointer_UTF8 (argv[1]));
            plugin->prepare (rate, 512);

            juce::AudioBuffer<float> block (2, 512);
            for (int i = 0; i < blocks; ++i)
            {
                block.clear();
                block.setSample (0, 0, 0.5f);
                plugin->process (block);
                plugin->idle (20);
            }

            std::cout << "loading while closed: " << (anyLoaderWorking() ? "yes" : "no") << std::endl;
            plugin.reset();

            // On the system's steady clock, which the test that runs this reads too.
            using Clock = std::chrono::steady_clock;
            const auto closed = Clock::now();
            std::cout << "closed at " << std::chrono::duration_cast<std::chrono::microseconds> (closed.time_since_epoch()).count() << " us"
                      << std::endl;

            // What the closed instance had started must stop now, not finish.
            while (anyLoaderWorking() && Clock::now() - closed < std::chrono::seconds (20))
                std::this_thread::sleep_for (std::chrono::milliseconds (5));

            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds> (Clock::now() - closed).count();
            std::cout << "workers idle after " << ms << " ms" << std::endl;
            result = anyLoaderWorking() ? 1 : 0;
        }
        catch (const std::exception& e)
        {
            std::cerr << "deliverable_unload_probe: " << e.what() << std::endl;
            result = 1;
        }
    }

    return result;
}
