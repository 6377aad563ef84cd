#include "BackgroundLoads.h"

#include <dirent.h>

#include <fstream>
#include <iostream>
#include <string>

#include <juce_core/juce_core.h>

bool anyThreadNamed (const char* namePrefix)
{
    const std::string prefix (namePrefix);
    auto* tasks = opendir ("/proc/self/task");

    if (tasks == nullptr)
        return false;

    bool found = false;

    while (auto* entry = readdir (tasks))
    {
        if (entry->d_name[0] == '.')
            continue;

        std::ifstream comm (std::string ("/proc/self/task/") + entry->d_name + "/comm");
        std::string name;

        if (std::getline (comm, name) && name.compare (0, prefix.size(), prefix) == 0)
        {
            found = true;
            break;
        }
    }

    closedir (tasks);
    return found;
}

void waitForBackgroundLoads (const std::function<void (int milliseconds)>& idle)
{
    constexpr auto quietPeriodMs = 300;
    constexpr auto timeLimitMs = 30000;
    constexpr auto settleMs = 200;
    constexpr auto pollMs = 10;

    // Linux cuts thread names to 15 characters.
    const char* loaderName = "Sofa loader thr";

    const auto start = juce::Time::getMillisecondCounter();
    auto lastSeen = start;

    for (;;)
    {
        const auto now = juce::Time::getMillisecondCounter();

        if (anyThreadNamed (loaderName))
            lastSeen = now;

        if (now - lastSeen >= (juce::uint32) quietPeriodMs)
            break;

        if (now - start >= (juce::uint32) timeLimitMs)
        {
            std::cerr << "zentrova-host: warning: background loads still running after "
                      << timeLimitMs / 1000 << " s; rendering anyway" << std::endl;
            break;
        }

        idle (pollMs);
    }

    idle (settleMs);
}
