#pragma once

#include <dirent.h>

#include <fstream>
#include <string>

/** A thread's voluntary context switches so far (how often it went to sleep and was woken),
    from its /proc/.../task/<tid>/status file; -1 when the file cannot be read. */
inline long long voluntaryContextSwitches (const std::string& taskFolder)
{
    std::ifstream status (taskFolder + "/status");

    for (std::string line; std::getline (status, line);)
        if (line.rfind ("voluntary_ctxt_switches:", 0) == 0)
            return std::stoll (line.substr (line.find (':') + 1));

    return -1;
}

/** Whether any thread of this process with this name (as Linux keeps it, at most 15
    characters) is running or waiting for a core, or in uninterruptible sleep: working, not
    waiting for work. */
inline bool anyThreadNamedWorking (const std::string& name)
{
    bool working = false;

    if (auto* tasks = opendir ("/proc/self/task"))
    {
        while (auto* entry = readdir (tasks))
        {
            const std::string folder = std::string ("/proc/self/task/") + entry->d_name;
            std::string comm;
            std::getline (std::ifstream (folder + "/comm"), comm);
            if (entry->d_name[0] == '.' || comm != name)
                continue;

            // "tid (name) S ...": the state follows the name's closing bracket.
            std::string stat;
            std::getline (std::ifstream (folder + "/stat"), stat);
            const auto close = stat.rfind (')');
            const auto state = close != std::string::npos && close + 2 < stat.size() ? stat[close + 2] : '?';
            working = working || state == 'R' || state == 'D';
        }

        closedir (tasks);
    }

    return working;
}
