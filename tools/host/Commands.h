#pragma once

#include <juce_core/juce_core.h>

/** The test host's commands. Each throws HostError with a one-line reason on failure. */
namespace Commands
{
    struct RenderOptions
    {
        double sampleRate = 0.0; // 0: the input file's rate
        int blockSize = 512;
        juce::File stateToLoad;        // a block "state" wrote, restored before the assignments; none if unset
        juce::StringArray assignments; // "NAME_OR_ID=VALUE", plain values
        juce::String automated;        // run: the parameter set before every block ("NAME" or "NAME=FROM:TO"); none if empty
        juce::StringArray sweeps;      // "NAME_OR_ID=FROM:TO", plain values, set before every block
        bool monoInput = false;        // render: a mono file as one input channel (see HostedPlugin::setMonoInput)
        bool noOfflineFlag = false;    // render: never says it renders offline (a VST2 process level of 0) and
                                       // feeds the blocks as fast as it can, waiting for nothing

        struct TimedAssignment
        {
            double seconds;             // into the input
            juce::String assignment;    // "NAME_OR_ID=VALUE"
        };

        juce::Array<TimedAssignment> timedAssignments; // set while rendering, in time order
    };

    /** Prints the format, identity, channel layouts and one line per parameter. */
    void info (const juce::String& pluginPath);

    /** Renders a WAV file through the plug-in ("internal": the processor in this process).
        Writes the output, then fails if any block rendered without the data it waited for. */
    void render (const juce::String& pluginPath, const juce::File& input, const juce::File& output,
                 const RenderOptions& options);

    /** Writes the block that the plug-in hands its host as its saved state, after restoring
        stateToLoad (unless it is unset) and then setting the assignments.
    */
    void state (const juce::String& pluginPath, const juce::File& output, const juce::File& stateToLoad,
                const juce::StringArray& assignments);

    /** Holds one instance prepared at 48 kHz for the given time, as a host holds a running
        session: silent blocks of options.blockSize samples go to it at real-time pace from an
        audio thread named "host audio", while this thread runs the message loop. For tests
        with real clients of the plug-in (the OSC query service) and for measuring its load.
        Prints one "running" line once the instance is prepared.
    */
    void run (const juce::String& pluginPath, double seconds, const RenderOptions& options);
}
