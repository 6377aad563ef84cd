#include "Commands.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <limits>
#include <thread>
#include <vector>

#include "BackgroundLoads.h"
#include "HostedPlugin.h"
#include "ReferenceParameters.h"
#include "WavIo.h"

namespace
{
    std::unique_ptr<HostedPlugin> openPlugin (const juce::String& path)
    {
        return path == "internal" ? HostedPlugin::createInternal() : HostedPlugin::open (path);
    }

    std::string formatValue (float value)
    {
        char text[32];
        std::snprintf (text, sizeof (text), "%.9g", (double) value);
        return text;
    }

    void printLine (const juce::String& key, const juce::String& value)
    {
        std::cout << key << '\t' << value << '\n';
    }

    /** Finds the parameter a "--set" names: by the ID the format shows, by the processor's
        string ID (the same index in every format), by the name the format shows, or by the
        processor's full name, in that order.
    */
    int findParameter (HostedPlugin& plugin, const juce::String& key)
    {
        const auto numParameters = plugin.getNumParameters();
        juce::Array<HostedParameterInfo> infos;

        for (int i = 0; i < numParameters; ++i)
            infos.add (plugin.getParameterInfo (i));

        for (int i = 0; i < numParameters; ++i)
            if (infos[i].id == key)
                return i;

        auto& reference = ReferenceParameters::getInstance();

        if (auto i = reference.indexOfId (key); i >= 0 && i < numParameters)
            return i;

        for (int i = 0; i < numParameters; ++i)
            if (infos[i].name == key)
                return i;

        if (auto i = reference.indexOfName (key); i >= 0 && i < numParameters)
            return i;

        throw HostError ("unknown parameter '" + key + "'");
    }

    void restoreState (HostedPlugin& plugin, const juce::File& stateFile)
    {
        if (stateFile == juce::File())
            return;

        if (! stateFile.existsAsFile())
            throw HostError (stateFile.getFullPathName() + ": no such state file");

        juce::MemoryBlock block;

        if (! stateFile.loadFileAsData (block))
            throw HostError (stateFile.getFullPathName() + ": cannot be read");

        // The plug-in ignores a block it cannot use, so an empty file would pass unnoticed.
        if (block.isEmpty())
            throw HostError (stateFile.getFullPathName() + ": an empty file, not a saved state");

        if (block.getSize() > (size_t) std::numeric_limits<int>::max())
            throw HostError (stateFile.getFullPathName() + ": too large for a saved state");

        plugin.setState (block);
    }

    /** The parameter index and normalised value of a plain value typed for it. */
    std::pair<int, float> resolveValue (HostedPlugin& plugin, const juce::String& key, const juce::String& text)
    {
        const auto index = findParameter (plugin, key);

        auto& reference = ReferenceParameters::getInstance();
        float normalised = 0.0f;

        if (index < reference.getNumParameters())
        {
            // The conversion borrows the host's own processor, which must be the plug-in's
            // (a module from another build may order its parameters differently).
            const auto shownName = plugin.getParameterInfo (index).name;

            if (shownName.isEmpty() || ! reference.getName (index).startsWith (shownName))
                throw HostError ("parameter " + juce::String (index) + " is '" + shownName + "' in the plug-in but '"
                                 + reference.getName (index) + "' in zentrova-host: they come from different builds");

            normalised = reference.toNormalised (index, text);
        }
        else if (! plugin.convertPlainValue (index, text, normalised))
            throw HostError ("parameter '" + key + "' takes no plain value in this format");

        return { index, normalised };
    }

    void applyAssignments (HostedPlugin& plugin, const juce::StringArray& assignments)
    {
        for (const auto& assignment : assignments)
        {
            if (! assignment.containsChar ('='))
                throw HostError ("--set expects NAME_OR_ID=VALUE, got '" + assignment + "'");

            const auto key = assignment.upToFirstOccurrenceOf ("=", false, false).trim();
            const auto text = assignment.fromFirstOccurrenceOf ("=", false, false).trim();
            const auto [index, normalised] = resolveValue (plugin, key, text);
            plugin.setParameter (index, normalised);
        }
    }

    /** A parameter moved before every block, from one plain value at the first sample to
        another at the last. */
    struct Sweep
    {
        int index = 0;
        float from = 0.0f, to = 0.0f; // normalised
    };

    /** "NAME_OR_ID=FROM:TO" in plain values, for the option named. */
    Sweep resolveSweep (HostedPlugin& plugin, const juce::String& sweep, const juce::String& option)
    {
        const auto key = sweep.upToFirstOccurrenceOf ("=", false, false).trim();
        const auto range = sweep.fromFirstOccurrenceOf ("=", false, false).trim();

        // The separator is the colon after the first character, so that a range may start
        // with a negative value.
        const auto colon = range.indexOfChar (1, ':');

        if (! sweep.containsChar ('=') || key.isEmpty() || colon < 0)
            throw HostError (option + " expects NAME_OR_ID=FROM:TO, got '" + sweep + "'");

        const auto from = resolveValue (plugin, key, range.substring (0, colon).trim());
        const auto to = resolveValue (plugin, key, range.substring (colon + 1).trim());
        return { from.first, from.second, to.second };
    }

    std::vector<Sweep> resolveSweeps (HostedPlugin& plugin, const juce::StringArray& sweeps)
    {
        std::vector<Sweep> resolved;

        for (const auto& sweep : sweeps)
            resolved.push_back (resolveSweep (plugin, sweep, "--sweep"));

        return resolved;
    }
}

//==============================================================================
void Commands::info (const juce::String& pluginPath)
{
    auto plugin = openPlugin (pluginPath);

    printLine ("format", plugin->getFormatName());

    const auto identity = plugin->getIdentity();

    for (auto& key : identity.getAllKeys())
        printLine (key, identity[key]);

    const auto layouts = plugin->getLayouts();

    for (auto& key : layouts.getAllKeys())
        printLine (key, layouts[key]);

    const auto numParameters = plugin->getNumParameters();
    printLine ("parameters", juce::String (numParameters));

    for (int i = 0; i < numParameters; ++i)
    {
        const auto p = plugin->getParameterInfo (i);
        std::cout << i << '\t' << p.id << '\t' << p.name << '\t' << p.label << '\t'
                  << formatValue (p.defaultValue) << '\n';
    }

    std::cout.flush();
}

void Commands::render (const juce::String& pluginPath, const juce::File& input, const juce::File& output,
                       const RenderOptions& options)
{
    const auto audio = WavIo::read (input);
    const auto numInputChannels = audio.samples.getNumChannels();

    if (numInputChannels > 2)
        throw HostError (input.getFullPathName() + ": " + juce::String (numInputChannels)
                         + " channels; the host renders mono or stereo files");

    const auto sampleRate = options.sampleRate > 0.0 ? options.sampleRate : audio.sampleRate;
    const auto blockSize = options.blockSize;
    const auto numFrames = audio.samples.getNumSamples();

    if (options.monoInput && numInputChannels != 1)
        throw HostError (input.getFullPathName() + ": --mono needs a mono file");

    auto plugin = openPlugin (pluginPath);

    // Where the format leaves the channels to its host (Unity), a mono source reaches both,
    // as Unity's mixer spreads a mono clip over a stereo bus.
    const auto upmix = options.monoInput && ! plugin->setMonoInput();

    restoreState (*plugin, options.stateToLoad);
    applyAssignments (*plugin, options.assignments);
    const auto sweeps = resolveSweeps (*plugin, options.sweeps);

    // A host's automation holds its value at the start of the render before the render starts.
    for (const auto& sweep : sweeps)
        plugin->setParameter (sweep.index, sweep.from);

    // Offline, as a host renders faster than real time: the plug-in then holds each block back
    // until the data and convolutions it needs are in place, so every run renders the same
    // samples. Unity's interface has no offline mode; there the host waits for the module's
    // background work itself, before the first block and after any that may have started more.
    // Or, as some hosts export, without a word and as fast as it can: then it is up to the
    // plug-in to tell.
    const auto offline = ! options.noOfflineFlag && plugin->setOffline();

    if (options.noOfflineFlag)
        plugin->setProcessLevelUnknown();

    const auto starvedBefore = plugin->getBlocksRenderedWithoutTheirData();
    plugin->prepare (sampleRate, blockSize);

    const auto settle = [&plugin, offline, &options]
    {
        if (! offline && ! options.noOfflineFlag)
            waitForBackgroundWork ([&plugin] { return plugin->isBackgroundWorkSettled(); },
                                   [&plugin] (int ms) { plugin->idle (ms); });
    };

    settle();

    juce::AudioBuffer<float> rendered (2, numFrames);
    juce::AudioBuffer<float> block (2, blockSize);

    auto timed = options.timedAssignments;
    std::stable_sort (timed.begin(), timed.end(), [] (const auto& a, const auto& b) { return a.seconds < b.seconds; });
    int nextTimed = 0;

    for (int start = 0; start < numFrames; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numFrames - start);
        juce::AudioBuffer<float> view (block.getArrayOfWritePointers(), 2, n);

        // A change while playing: what it loads finishes before the block, as if the render
        // ran in real time and the load took no longer than the time between two blocks.
        // Offline, the plug-in itself sees to that.
        if (nextTimed < timed.size() && (double) start >= timed[nextTimed].seconds * sampleRate)
        {
            while (nextTimed < timed.size() && (double) start >= timed[nextTimed].seconds * sampleRate)
                applyAssignments (*plugin, { timed[nextTimed++].assignment });

            settle();
        }

        // A mono file is the left input channel, as a host hands over a mono source; the
        // right one is silent (with one input channel, the plug-in reads the left only).
        view.copyFrom (0, 0, audio.samples, 0, start, n);

        if (numInputChannels == 2)
            view.copyFrom (1, 0, audio.samples, 1, start, n);
        else if (upmix)
            view.copyFrom (1, 0, audio.samples, 0, start, n);
        else
            view.clear (1, 0, n);

        for (const auto& sweep : sweeps)
        {
            const auto position = numFrames > 1 ? (float) start / (float) (numFrames - 1) : 0.0f;
            plugin->setParameter (sweep.index, sweep.from + (sweep.to - sweep.from) * position);
        }

        if (! sweeps.empty())
            settle();

        plugin->process (view);
        settle();

        for (int ch = 0; ch < 2; ++ch)
            rendered.copyFrom (ch, start, view, ch, 0, n);
    }

    const auto starved = plugin->getBlocksRenderedWithoutTheirData() - starvedBefore;
    plugin.reset();
    WavIo::writeFloat (output, rendered, sampleRate);

    std::cout << "rendered " << numFrames << " frames at " << sampleRate << " Hz in blocks of " << blockSize
              << " into " << output.getFullPathName() << std::endl;

    // Silence on a starved machine is no success.
    if (starved > 0)
        throw HostError (juce::String (starved) + " of " + juce::String ((numFrames + blockSize - 1) / blockSize)
                         + " blocks gave up waiting for the plug-in's HRTF, room or model data and rendered without it;"
                           " the output is not the sound asked for");
}

void Commands::state (const juce::String& pluginPath, const juce::File& output, const juce::File& stateToLoad,
                      const juce::StringArray& assignments)
{
    auto plugin = openPlugin (pluginPath);
    restoreState (*plugin, stateToLoad);
    applyAssignments (*plugin, assignments);

    const auto block = plugin->getState();
    plugin.reset();

    if (! output.replaceWithData (block.getData(), block.getSize()))
        throw HostError (output.getFullPathName() + ": cannot be written");

    std::cout << "wrote " << block.getSize() << " bytes of state into " << output.getFullPathName() << std::endl;
}

//==============================================================================
namespace
{
    /** Feeds silent blocks at the pace a sound card asks for them: block n is due at
        n * blockSize / sampleRate after the start. A late block is processed at once and the
        schedule keeps its origin, as a host catches up after an overrun.
    */
    class HostAudioThread : public juce::Thread
    {
    public:
        /** automation.index < 0: nothing is automated. */
        HostAudioThread (HostedPlugin& p, double rate, int size, Sweep automation)
            : juce::Thread ("host audio"), plugin (p), sampleRate (rate), blockSize (size), block (2, size),
              automated (automation)
        {
        }

        ~HostAudioThread() override { stopThread (10000); }

        void run() override
        {
            const auto start = std::chrono::steady_clock::now();
            juce::int64 blocksDone = 0;

            while (! threadShouldExit())
            {
                if (automated.index >= 0)
                {
                    // A triangle over the range, up and down once every sweepSeconds.
                    const auto cycle = std::fmod ((double) blocksDone * blockSize / sampleRate, sweepSeconds) / sweepSeconds;
                    const auto position = 1.0 - std::abs (2.0 * cycle - 1.0);
                    plugin.setParameter (automated.index, (float) (automated.from + (automated.to - automated.from) * position));
                }

                block.clear();
                plugin.process (block);
                ++blocksDone;

                // The thread sleeps until the block is due, as one waiting for its sound card
                // does, so that its CPU time is the plug-in's work and not the waiting.
                const auto due = start + std::chrono::duration_cast<std::chrono::steady_clock::duration> (
                                             std::chrono::duration<double> ((double) blocksDone * blockSize / sampleRate));
                std::this_thread::sleep_until (due);
            }
        }

    private:
        HostedPlugin& plugin;
        const double sampleRate;
        const int blockSize;
        juce::AudioBuffer<float> block;
        const Sweep automated;
        static constexpr double sweepSeconds = 10.0;
    };
}

void Commands::run (const juce::String& pluginPath, double seconds, const RenderOptions& options)
{
    constexpr double sampleRate = 48000.0;

    // The host's reference processor (for "--set" and "--automate") is made before the module
    // loads: it opens the OSC query port too, and the system hands a datagram to the socket
    // bound last, which must be the plug-in's.
    ReferenceParameters::getInstance();

    // The host's own threads exist before the module loads: its message thread, the
    // reference processor's and the timer thread of its framework copy, which its VST3 hosting
    // code uses (a 60 Hz parameter dispatcher) and which starts on the first message loop pass
    // after a timer does. Listed, so that measurements can tell them from the plug-in's.
    auto& messageManager = *juce::MessageManager::getInstance();
    juce::Timer::callAfterDelay (1, [] {});
    messageManager.runDispatchLoopUntil (50);
    std::cout << "host threads:";

    for (const auto& task : juce::File ("/proc/self/task").findChildFiles (juce::File::findDirectories, false))
        std::cout << " " << task.getFileName();

    std::cout << std::endl;

    auto plugin = openPlugin (pluginPath);
    restoreState (*plugin, options.stateToLoad);
    applyAssignments (*plugin, options.assignments);
    // "NAME" sweeps the whole range, "NAME=FROM:TO" the plain values between.
    Sweep automated { -1, 0.0f, 1.0f };

    if (options.automated.containsChar ('='))
        automated = resolveSweep (*plugin, options.automated, "--automate");
    else if (options.automated.isNotEmpty())
        automated.index = findParameter (*plugin, options.automated);

    plugin->prepare (sampleRate, options.blockSize);

    // Everything it converts has been converted: its threads go, so that only the plug-in's and
    // the host's own message and audio threads run while the instance is measured.
    ReferenceParameters::release();

    {
        HostAudioThread audio (*plugin, sampleRate, options.blockSize, automated);
        audio.startThread (juce::Thread::Priority::highest);

        std::cout << "running " << plugin->getFormatName() << " at " << sampleRate << " Hz in blocks of "
                  << options.blockSize << " for " << seconds << " s" << std::endl;

        // The message loop sleeps until a message arrives, as a host's does, so that it weighs
        // nothing on the figures of the plug-in's own threads; a timer's message ends it.
        juce::Timer::callAfterDelay ((int) std::ceil (seconds * 1000.0), [&messageManager] { messageManager.stopDispatchLoop(); });
        messageManager.runDispatchLoop();

        audio.stopThread (10000);
    }

    plugin.reset();
    std::cout << "stopped" << std::endl;
}
