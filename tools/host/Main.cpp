// zentrova-host: loads a built deliverable the way its host does (VST3, VST2 or Unity) and
// reports what that host sees, renders WAV files through it and saves its state. It stands in
// for the hosts that are not on a build machine; the deliverable tests and the demo use it.

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <thread>
#include <iostream>
#include <set>

#include <juce_events/juce_events.h>

#include "Commands.h"
#include "HostedPlugin.h"
#include "engine/WarningBox.h"

namespace
{
    constexpr auto usage =
        "usage:\n"
        "  zentrova-host info PLUGIN\n"
        "  zentrova-host render PLUGIN IN.wav OUT.wav [--rate R] [--block N] [--load-state IN.bin]\n"
        "                       [--set NAME_OR_ID=VALUE ...] [--sweep NAME_OR_ID=FROM:TO ...]\n"
        "                       [--set-at SECONDS:NAME_OR_ID=VALUE ...] [--mono] [--no-offline-flag]\n"
        "  zentrova-host state PLUGIN OUT.bin [--load-state IN.bin] [--set NAME_OR_ID=VALUE ...]\n"
        "  zentrova-host run PLUGIN --seconds S [--block N] [--load-state IN.bin] [--set NAME_OR_ID=VALUE ...]\n"
        "                    [--automate NAME_OR_ID[=FROM:TO]]\n"
        "PLUGIN is a .vst3 bundle, a VST2 module, a Unity native audio plug-in, or 'internal' (the\n"
        "processor built into this program). Values are plain parameter values (degrees, dB, ...).\n"
        "--load-state restores a file that 'state' wrote for the same format before any --set.\n"
        "--sweep moves a parameter before every block, from FROM at the first sample to TO at the last.\n"
        "run holds one instance prepared at 48 kHz for S seconds, feeding it silent blocks (64 samples\n"
        "unless --block says otherwise) in real time from an audio thread while the message loop runs.\n"
        "--automate sets that parameter before every block, sweeping its whole range (or FROM to TO)\n"
        "up and down once every 10 s, as host automation does.\n"
        "--set-at sets a value while rendering, before the first block that starts at or after\n"
        "SECONDS of the input, then lets the plug-in's background loads finish.\n"
        "--mono feeds a mono file as one input channel, as a DAW feeds a mono track (VST3: a mono\n"
        "input bus; VST2: a mono speaker arrangement); Unity, whose mixer decides the channels,\n"
        "gets it on both channels. Without it a mono file is the left channel of a stereo pair.\n"
        "render asks the plug-in to process offline and fails, after writing OUT.wav, when a block\n"
        "gave up waiting for its data. --no-offline-flag renders instead as some hosts export: the\n"
        "plug-in is never told (a VST2 process level of 0), and the blocks come as fast as they can.\n";

    /** A mistake in the command line itself: reported with the usage text. */
    struct UsageError : public HostError
    {
        using HostError::HostError;
    };

    juce::File fileArgument (const juce::String& path)
    {
        return juce::File::getCurrentWorkingDirectory().getChildFile (path);
    }

    struct Options
    {
        juce::StringArray positional;
        Commands::RenderOptions render;
        double seconds = 0.0;
        bool hasRate = false, hasBlock = false, hasLoadState = false, hasSeconds = false;
    };

    Options parse (const juce::StringArray& args)
    {
        Options options;

        for (int i = 0; i < args.size(); ++i)
        {
            const auto& arg = args[i];

            if (! arg.startsWith ("--"))
            {
                options.positional.add (arg);
                continue;
            }

            if (arg == "--mono")
            {
                options.render.monoInput = true;
                continue;
            }

            if (arg == "--no-offline-flag")
            {
                options.render.noOfflineFlag = true;
                continue;
            }

            if (i + 1 >= args.size())
                throw UsageError (arg + " needs a value");

            const auto value = args[++i];

            if (arg == "--automate")
            {
                if (value.isEmpty() || options.render.automated.isNotEmpty())
                    throw UsageError ("--automate expects one parameter");

                options.render.automated = value;
            }
            else if (arg == "--set")
            {
                options.render.assignments.add (value);
            }
            else if (arg == "--sweep")
            {
                options.render.sweeps.add (value);
            }
            else if (arg == "--set-at")
            {
                const auto time = value.upToFirstOccurrenceOf (":", false, false).trim();

                if (! value.containsChar (':') || time.isEmpty() || ! time.containsOnly ("0123456789.")
                    || ! value.fromFirstOccurrenceOf (":", false, false).containsChar ('='))
                    throw UsageError ("--set-at expects SECONDS:NAME_OR_ID=VALUE, got '" + value + "'");

                options.render.timedAssignments.add ({ time.getDoubleValue(), value.fromFirstOccurrenceOf (":", false, false) });
            }
            else if (arg == "--load-state")
            {
                // A session has one saved state; a second one would silently replace the first.
                if (options.hasLoadState)
                    throw UsageError ("--load-state given more than once");

                if (value.isEmpty())
                    throw UsageError ("--load-state expects a file");

                options.render.stateToLoad = fileArgument (value);
                options.hasLoadState = true;
            }
            else if (arg == "--rate")
            {
                // Whole numbers only: Unity and WAV files carry the rate as an integer.
                const auto rate = value.getDoubleValue();

                if (value.isEmpty() || ! value.containsOnly ("0123456789") || rate < 1000.0 || rate > 768000.0)
                    throw UsageError ("--rate expects a whole sample rate from 1000 to 768000 Hz, got '" + value + "'");

                options.render.sampleRate = rate;
                options.hasRate = true;
            }
            else if (arg == "--block")
            {
                const auto size = value.getIntValue();

                if (value.isEmpty() || ! value.containsOnly ("0123456789") || size < 1 || size > 65536)
                    throw UsageError ("--block expects a block size from 1 to 65536, got '" + value + "'");

                options.render.blockSize = size;
                options.hasBlock = true;
            }
            else if (arg == "--seconds")
            {
                const auto seconds = value.getDoubleValue();

                if (value.isEmpty() || ! value.containsOnly ("0123456789.") || ! (seconds > 0.0 && seconds <= 86400.0))
                    throw UsageError ("--seconds expects a time from 0 to 86400 s, got '" + value + "'");

                options.seconds = seconds;
                options.hasSeconds = true;
            }
            else
            {
                throw UsageError ("unknown option " + arg);
            }
        }

        return options;
    }

    void run (const juce::StringArray& args)
    {
        if (args.isEmpty())
            throw UsageError ("no command given");

        const auto command = args[0];
        auto options = parse (juce::StringArray (args.begin() + 1, args.size() - 1));
        const auto& positional = options.positional;

        auto expectArguments = [&] (int count)
        {
            if (positional.size() != count)
                throw UsageError (command + " expects " + juce::String (count) + " arguments, got "
                                  + juce::String (positional.size()));
        };

        if (options.hasSeconds && command != "run")
            throw UsageError ("--seconds belongs to run only");

        if (options.render.automated.isNotEmpty() && command != "run")
            throw UsageError ("--automate belongs to run only");

        if (options.render.monoInput && command != "render")
            throw UsageError ("--mono belongs to render only");

        if (options.render.noOfflineFlag && command != "render")
            throw UsageError ("--no-offline-flag belongs to render only");

        if (command == "info")
        {
            expectArguments (1);

            if (! options.render.assignments.isEmpty() || ! options.render.sweeps.isEmpty() || ! options.render.timedAssignments.isEmpty()
                || options.hasRate || options.hasBlock || options.hasLoadState)
                throw UsageError ("info takes no options");

            Commands::info (positional[0]);
        }
        else if (command == "render")
        {
            expectArguments (3);
            Commands::render (positional[0], fileArgument (positional[1]), fileArgument (positional[2]), options.render);
        }
        else if (command == "state")
        {
            expectArguments (2);

            if (options.hasRate || options.hasBlock || ! options.render.sweeps.isEmpty() || ! options.render.timedAssignments.isEmpty())
                throw UsageError ("state takes only --load-state and --set");

            Commands::state (positional[0], fileArgument (positional[1]), options.render.stateToLoad,
                             options.render.assignments);
        }
        else if (command == "run")
        {
            expectArguments (1);

            if (! options.hasSeconds)
                throw UsageError ("run expects --seconds S");

            if (options.hasRate)
                throw UsageError ("run prepares at 48 kHz and takes no --rate");

            if (! options.hasBlock)
                options.render.blockSize = 64;

            Commands::run (positional[0], options.seconds, options.render);
        }
        else
        {
            throw UsageError ("unknown command '" + command + "'");
        }
    }

    /** The processor built into the host warns through the same boxes as the plug-in; the
        host prints each distinct warning once, as a headless plug-in prints them.
    */
    void printWarningsOnce()
    {
        WarningBox::setSink ([shown = std::set<juce::String>()] (const juce::String& title,
                                                                 const juce::String& message) mutable
        {
            const auto text = title + (message.isEmpty() ? "" : ": ") + message;

            if (shown.insert (text).second)
                std::cerr << "Zentrova warning: " << text << std::endl;
        });
    }

    std::string oneLine (const std::string& text)
    {
        auto line = text;

        for (auto& c : line)
            if (c == '\n' || c == '\r')
                c = ' ';

        return line;
    }
}

namespace
{
    /** The framework's threads are detached: stopping one waits for its work to end, not for
        the thread itself to be gone. The host waits until no thread has ended for a while
        (bounded), so that nothing is still tearing a thread down when the process exits, where
        a leak checker stopping every thread would find one half gone. Threads that live as long
        as the module (its SOFA workers) just wait. */
    void waitForThreadsToSettle()
    {
        using Clock = std::chrono::steady_clock;
        const auto deadline = Clock::now() + std::chrono::seconds (2);
        // The threads other than this one, or -1 while one of them is not asleep (tearing down
        // shows as running).
        auto sleepingOthers = []
        {
            std::error_code error;
            long others = 0;
            const auto self = std::to_string (gettid());

            for (const auto& entry : std::filesystem::directory_iterator ("/proc/self/task", error))
            {
                if (entry.path().filename() == self)
                    continue;

                std::ifstream stat (entry.path() / "stat");
                std::string line;
                std::getline (stat, line);
                const auto afterName = line.rfind (')');
                if (afterName == std::string::npos || afterName + 2 >= line.size() || line[afterName + 2] != 'S')
                    return -1L;

                ++others;
            }

            return others;
        };

        auto last = sleepingOthers();
        auto unchangedSince = Clock::now();

        while (last < 0 || Clock::now() - unchangedSince < std::chrono::milliseconds (20))
        {
            if (Clock::now() > deadline)
                return;

            std::this_thread::sleep_for (std::chrono::milliseconds (1));

            if (const auto now = sleepingOthers(); now != last)
            {
                last = now;
                unchangedSince = Clock::now();
            }
        }
    }
}

int main (int argc, char* argv[])
{
    juce::StringArray args;

    for (int i = 1; i < argc; ++i)
        args.add (juce::CharPointer_UTF8 (argv[i]));

    if (args.size() == 1 && (args[0] == "--help" || args[0] == "-h"))
    {
        std::cout << usage;
        return 0;
    }

    // A test host shows no windows: without a display neither the host nor the plug-in it
    // loads can open one, and the plug-in prints its warnings instead of showing boxes. The
    // name is one no X server has: with none at all the framework would try ":0.0", which may
    // be another program's server (a test's own Xvfb) and end this process when it goes away.
    setenv ("DISPLAY", ":no-display", 1);

    int result = 0;

    {
        // The host's message thread is this one: the framework's VST3 hosting and the
        // processor built into the host both need it.
        juce::ScopedJuceInitialiser_GUI framework;
        printWarningsOnce();

        try
        {
            run (args);
        }
        catch (const UsageError& e)
        {
            std::cerr << "zentrova-host: " << oneLine (e.what()) << " (zentrova-host --help for usage)" << std::endl;
            result = 2;
        }
        catch (const std::exception& e)
        {
            std::cerr << "zentrova-host: " << oneLine (e.what()) << std::endl;
            result = 1;
        }

        WarningBox::setSink ({});
    }

    waitForThreadsToSettle();
    return result;
}
