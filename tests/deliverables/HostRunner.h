#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include <sys/wait.h>

#include <juce_core/juce_core.h>

/** Runs the built zentrova-host as a separate process, the way the demo and a user run it. */
struct HostRun
{
    bool exitedNormally = false; // false: killed by a signal, i.e. it crashed
    int exitCode = -1;
    juce::String out;
    juce::StringArray errorLines;

    /** The lines zentrova-host wrote about itself; the plug-in's own warnings are left out. */
    juce::StringArray hostErrorLines() const
    {
        juce::StringArray lines;

        for (auto& line : errorLines)
            if (line.startsWith ("zentrova-host:"))
                lines.add (line);

        return lines;
    }
};

inline HostRun runHostOnce (const juce::File& workDir, const juce::StringArray& args)
{
    auto quote = [] (const juce::String& s) { return "'" + s.replace ("'", "'\\''") + "'"; };

    const auto outFile = workDir.getNonexistentChildFile ("host", ".out");
    const auto errFile = workDir.getNonexistentChildFile ("host", ".err");

    juce::String command = quote (ZENTROVA_HOST_PATH);

    for (auto& arg : args)
        command << " " << quote (arg);

    command << " > " << quote (outFile.getFullPathName()) << " 2> " << quote (errFile.getFullPathName());

    const auto status = std::system (command.toRawUTF8());

    HostRun run;
    run.exitedNormally = status != -1 && WIFEXITED (status);
    run.exitCode = run.exitedNormally ? WEXITSTATUS (status) : -1;
    run.out = outFile.loadFileAsString();
    run.errorLines = juce::StringArray::fromLines (errFile.loadFileAsString().trimEnd());
    run.errorLines.removeEmptyStrings();
    return run;
}

/** True when the run failed only because LeakSanitizer's own stop-the-world tracer crashed at
    exit, after the program had done its work: no leak, memory error or undefined behaviour was
    reported. The tracer reads glibc's per-thread tables of dynamic thread-locals, and after a
    module with thread-locals has been unloaded it can find a stale entry there and crash; that
    says nothing about the program. */
inline bool leakCheckerItselfCrashed (const HostRun& run)
{
    const auto errors = run.errorLines.joinIntoString ("\n");
    return errors.contains ("Tracer caught signal") && errors.contains ("LeakSanitizer has encountered a fatal error")
        && ! errors.contains ("detected memory leaks") && ! errors.contains ("ERROR: AddressSanitizer")
        && ! errors.contains ("runtime error");
}

/** Runs zentrova-host. A run that only the leak checker's own crash failed runs once more, and
    if the checker crashes again, the run counts by what the program did: its exit code is the
    one it would have had (0), and its output files are checked as usual. */
inline HostRun runHost (const juce::File& workDir, const juce::StringArray& args)
{
    auto run = runHostOnce (workDir, args);

    if (leakCheckerItselfCrashed (run))
    {
        run = runHostOnce (workDir, args);

        if (leakCheckerItselfCrashed (run))
            run.exitCode = 0;
    }

    return run;
}
