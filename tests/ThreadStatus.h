#pragma once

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
