// The OSC query answered by the VST3 deliverable to a client built on another OSC library
// (liblo's command-line tools), with the instance held by "zentrova-host run" as a host
// holds a running session.

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <juce_core/juce_core.h>

extern char** environ;

namespace
{
    /** A program started in the background with its output in a file; ended when it goes. */
    class Background
    {
    public:
        Background (const juce::StringArray& args, const juce::File& output)
        {
            std::vector<std::string> strings;
            for (auto& a : args)
                strings.push_back (a.toStdString());

            std::vector<char*> argv;
            for (auto& s : strings)
                argv.push_back (s.data());
            argv.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);

            if (posix_spawnp (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
                pid = -1;

            posix_spawn_file_actions_destroy (&actions);
        }

        ~Background()
        {
            if (pid > 0 && ! finished)
            {
                kill (pid, SIGTERM);
                waitpid (pid, nullptr, 0);
            }
        }

        bool started() const { return pid > 0; }

        /** Waits for the program to end by itself; its exit code, or -1 when it was killed. */
        int wait()
        {
            int status = 0;
            finished = waitpid (pid, &status, 0) == pid;
            return finished && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

    private:
        pid_t pid = -1;
        bool finished = false;
    };

    bool onPath (const char* program)
    {
        return std::system (("command -v " + std::string (program) + " > /dev/null").c_str()) == 0;
    }

    template <typename Condition>
    bool pollUntil (Condition condition, int timeoutMs)
    {
        for (int waited = 0; ! condition(); waited += 50)
        {
            if (waited >= timeoutMs)
                return false;

            juce::Thread::sleep (50);
        }

        return true;
    }
}

TEST (OscDeliverable, LibloClientGetsTheSelectedHrtfFromARunningVst3)
{
    ASSERT_TRUE (onPath ("oscsend") && onPath ("oscdump")) << "liblo-tools missing: run scripts/setup.sh";

    juce::TemporaryFile dumpFile (".txt"), hostFile (".txt");

    Background dump ({ "oscdump", "-L", "3861" }, dumpFile.getFile());
    ASSERT_TRUE (dump.started());

    Background host ({ ZENTROVA_HOST_PATH, "run", ZENTROVA_VST3_PATH, "--seconds", "8", "--set", "HRTF ID=1" },
                     hostFile.getFile());
    ASSERT_TRUE (host.started());
    ASSERT_TRUE (pollUntil ([&] { return hostFile.getFile().loadFileAsString().contains ("running"); }, 30000))
        << hostFile.getFile().loadFileAsString();

    // Asked again until the dump shows a reply: the listener may still be starting.
    const auto replied = pollUntil ([&]
    {
        std::system ("oscsend localhost 3860 /get/hrtfFile i 7 > /dev/null 2>&1");
        juce::Thread::sleep (200);
        return dumpFile.getFile().loadFileAsString().contains ("/zentrova/hrtf");
    }, 6000);

    EXPECT_TRUE (replied);

    const auto lines = juce::StringArray::fromLines (dumpFile.getFile().loadFileAsString().trim());

    for (auto& line : lines)
        EXPECT_TRUE (line.endsWith ("/zentrova/hrtf s \"kemar_normal_pinna.sofa\"")) << line;

    EXPECT_EQ (host.wait(), 0) << hostFile.getFile().loadFileAsString();
    EXPECT_TRUE (hostFile.getFile().loadFileAsString().contains ("stopped"));
}
