/*
 * Runs a command as a child process through posix_spawnp, with standard output and standard error
 * both going to one truncated file, and lets a test wait for it, poll it with a time limit, or
 * leave the destructor to send SIGTERM and reap it. The finished flag, set once waitpid has
 * reported the child, keeps the destructor from signalling a process it has already reaped. onPath
 * asks the shell whether a program can be found, and pollUntil re-checks a condition every 50 ms
 * until it holds or time runs out.
 */
#pragma once

#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include <juce_core/juce_core.h>

/* Declared so the child inherits the test process's environment through posix_spawnp. */
extern char** environ;

namespace background
{
    /** A program started in the background with its output in a file; ended when it goes. */
    class Background
    {
    public:
        Background (const juce::StringArray& args, const juce::File& output)
        {
            /* argv points into these strings, so they must stay alive until posix_spawnp returns;
               the trailing null ends the list as exec requires. */
            std::vector<std::string> strings;
            for (auto& a : args)
                strings.push_back (a.toStdString());

            std::vector<char*> argv;
            for (auto& s : strings)
                argv.push_back (s.data());
            argv.push_back (nullptr);

            posix_spawn_file_actions_t actions;
            posix_spawn_file_actions_init (&actions);
            /* Descriptor 1 is opened on the file first and then copied onto 2, so stderr shares
               the file and its offset; in the other order stderr would keep the old stdout. */
            posix_spawn_file_actions_addopen (&actions, 1, output.getFullPathName().toRawUTF8(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            posix_spawn_file_actions_adddup2 (&actions, 1, 2);

            /* On failure pid stays -1, which started() reports and the destructor skips. */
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
        pid_t processId() const { return pid; }

        /** Waits for the program to end by itself; its exit code, or -1 when it was killed. */
        int wait()
        {
            int status = 0;
            finished = waitpid (pid, &status, 0) == pid;
            return finished && WIFEXITED (status) ? WEXITSTATUS (status) : -1;
        }

        /** Whether the program has ended by itself within the time; it is killed at destruction
            otherwise. */
        bool endsWithin (int timeoutMs, int& exitCode)
        {
            /* Checks before sleeping, so a child that has already ended is seen even with a zero
               limit; with 1000 ms there are 21 checks, at 0, 50, …, 1000. */
            for (int waited = 0;; waited += 50)
            {
                int status = 0;

                if (waitpid (pid, &status, WNOHANG) == pid)
                {
                    finished = true;
                    exitCode = WIFEXITED (status) ? WEXITSTATUS (status) : -1;
                    return true;
                }

                if (waited >= timeoutMs)
                    return false;

                juce::Thread::sleep (50);
            }
        }

    private:
        pid_t pid = -1;
        bool finished = false;
    };

    inline bool onPath (const char* program)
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
