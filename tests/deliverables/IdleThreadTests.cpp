// An idle instance held by "zentrova-host run", as a session holds one with its editor closed:
// the module's threads sleep instead of polling. Counted in context switches (wake-ups), which
// a loaded machine does not inflate the way it inflates CPU time.

#include "deliverables/BackgroundProgram.h"
#include "ThreadStatus.h"

#include <fstream>
#include <map>

#include <gtest/gtest.h>

using namespace background;

namespace
{
    struct ThreadWakes
    {
        std::string name;
        long long wakes = 0;
    };

    /** Every thread of a process, by id, with its name and its voluntary context switches so far. */
    std::map<int, ThreadWakes> readThreads (pid_t pid)
    {
        std::map<int, ThreadWakes> threads;
        const juce::File tasks ("/proc/" + juce::String (pid) + "/task");

        for (const auto& task : tasks.findChildFiles (juce::File::findDirectories, false))
        {
            ThreadWakes entry;
            std::ifstream comm (task.getChildFile ("comm").getFullPathName().toStdString());
            std::getline (comm, entry.name);

            entry.wakes = voluntaryContextSwitches (task.getFullPathName().toStdString());
            threads[task.getFileName().getIntValue()] = entry;
        }

        return threads;
    }

    class IdleModule : public ::testing::TestWithParam<const char*>
    {
    };
}

TEST_P (IdleModule, FrameworkMessageThreadSleepsAndStillStopsAtOnce)
{
    const juce::TemporaryFile hostOutput (".txt");
    const auto outputFile = hostOutput.getFile();
    Background host ({ ZENTROVA_HOST_PATH, "run", GetParam(), "--seconds", "5" }, outputFile);
    ASSERT_TRUE (host.started());
    ASSERT_TRUE (pollUntil ([&] { return outputFile.loadFileAsString().contains ("running"); }, 60000))
        << outputFile.loadFileAsString();

    // Past the first loads and builds.
    juce::Thread::sleep (1500);
    const auto before = readThreads (host.processId());
    juce::Thread::sleep (2000);
    const auto after = readThreads (host.processId());

    // The host names its own threads and runs its message loop on the main thread; the
    // framework's plug-in message thread keeps the process's name, its own being too long for
    // Linux.
    int messageThreads = 0;

    for (const auto& [tid, entry] : after)
    {
        if (tid == host.processId() || entry.name != "zentrova-host" || before.count (tid) == 0)
            continue;

        ++messageThreads;
        const auto perSecond = (double) (entry.wakes - before.at (tid).wakes) / 2.0;
        // Polled every millisecond, it woke about a thousand times a second; now it wakes
        // for the timers of the instance only.
        EXPECT_LT (perSecond, 100.0) << "the plug-in's message thread woke " << perSecond << " times a second";
    }

    EXPECT_EQ (messageThreads, 1);

    // The thread is told to stop while it waits: the host unloads the module and ends.
    int exitCode = -1;
    ASSERT_TRUE (host.endsWithin (30000, exitCode)) << "the host did not end: the message thread slept through its stop";
    EXPECT_EQ (exitCode, 0) << outputFile.loadFileAsString();
    EXPECT_TRUE (outputFile.loadFileAsString().contains ("stopped"));
}

INSTANTIATE_TEST_SUITE_P (Formats, IdleModule, ::testing::Values (ZENTROVA_VST3_PATH, ZENTROVA_VST2_PATH),
                          [] (const ::testing::TestParamInfo<const char*>& param)
                          { return std::string (param.index == 0 ? "VST3" : "VST2"); });
