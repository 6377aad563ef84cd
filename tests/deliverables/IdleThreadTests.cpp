// An idle instance held by "zentrova-host run", as a session holds one with its editor closed:
// the module's threads sleep instead of polling, and it starts no framework timer thread. Counted in context switches (wake-ups), which
// a loaded machine does not inflate the way it inflates CPU time.

#include "deliverables/BackgroundProgram.h"
#include "ThreadStatus.h"

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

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

TEST_P (IdleModule, EveryThreadOfTheModuleSleepsAndStillStopsAtOnce)
{
    const juce::TemporaryFile hostOutput (".txt");
    const auto outputFile = hostOutput.getFile();
    // Long enough for slow first loads and a few measurements on a busy machine.
    Background host ({ ZENTROVA_HOST_PATH, "run", GetParam(), "--seconds", "40" }, outputFile);
    ASSERT_TRUE (host.started());
    ASSERT_TRUE (pollUntil ([&] { return outputFile.loadFileAsString().contains ("running"); }, 60000))
        << outputFile.loadFileAsString();

    // The host lists its own threads before it loads the module, and names those it starts
    // later "host ...".
    std::set<int> hostThreads { (int) host.processId() };
    {
        const auto listed = outputFile.loadFileAsString().fromFirstOccurrenceOf ("host threads:", false, false)
                                                         .upToFirstOccurrenceOf ("\n", false, false);
        for (const auto& tid : juce::StringArray::fromTokens (listed, " ", ""))
            if (tid.isNotEmpty())
                hostThreads.insert (tid.getIntValue());
    }

    // Past the first loads and the builds they start, also in a sanitizer build on a busy
    // machine: windows are taken until one finds every thread asleep (the module's SOFA loader
    // workers live as long as the module, and sleep once the first loads have ended); a thread
    // that polls is awake in all of them.
    std::vector<std::string> awake;

    for (int window = 0; window < 10 && (window == 0 || ! awake.empty()); ++window)
    {
        awake.clear();
        const auto before = readThreads (host.processId());
        juce::Thread::sleep (2000);
        const auto after = readThreads (host.processId());

        // The framework's plug-in message thread keeps the process's name, its own being too
        // long for Linux. It wakes for the slow poll of the parameter changes that an audio
        // thread posts (ten times a second); everything else waits for an event, or looks once
        // a second.
        int messageThreads = 0;
        double totalPerSecond = 0.0;

        for (const auto& [tid, entry] : after)
        {
            if (hostThreads.count (tid) != 0 || entry.name.rfind ("host ", 0) == 0 || before.count (tid) == 0)
                continue;

            const auto perSecond = (double) (entry.wakes - before.at (tid).wakes) / 2.0;
            totalPerSecond += perSecond;

            if (entry.name == "JUCE Timer")
                awake.push_back ("the module started the framework's timer thread, which never sleeps long");

            if (entry.name == "zentrova-host")
            {
                ++messageThreads;

                if (perSecond >= 25.0)
                    awake.push_back ("the plug-in's message thread woke " + std::to_string (perSecond) + " times a second");
            }
            else if (perSecond >= 5.0)
            {
                awake.push_back ("the module's thread \"" + entry.name + "\" woke " + std::to_string (perSecond) + " times a second");
            }
        }

        if (messageThreads != 1)
            awake.push_back (std::to_string (messageThreads) + " message threads of the plug-in");

        if (totalPerSecond >= 35.0)
            awake.push_back ("the module's threads woke " + std::to_string (totalPerSecond) + " times a second in all");
    }

    for (const auto& failure : awake)
        ADD_FAILURE() << failure;

    // Every thread is told to stop while it waits: the host unloads the module and ends.
    int exitCode = -1;
    ASSERT_TRUE (host.endsWithin (60000, exitCode)) << "the host did not end: a thread slept through its stop";
    EXPECT_EQ (exitCode, 0) << outputFile.loadFileAsString();
    EXPECT_TRUE (outputFile.loadFileAsString().contains ("stopped"));
}

INSTANTIATE_TEST_SUITE_P (Formats, IdleModule, ::testing::Values (ZENTROVA_VST3_PATH, ZENTROVA_VST2_PATH),
                          [] (const ::testing::TestParamInfo<const char*>& param)
                          { return std::string (param.index == 0 ? "VST3" : "VST2"); });
