#pragma once

#include <memory>
#include <stdexcept>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** A failure the test host reports as one line on stderr before it exits with a non-zero code. */
struct HostError : public std::runtime_error
{
    explicit HostError (const juce::String& message) : std::runtime_error (message.toStdString()) {}
};

//==============================================================================
/** One parameter as the plug-in format presents it to its host. */
struct HostedParameterInfo
{
    juce::String id;        // what the format identifies it by; the index where the format has no IDs
    juce::String name;
    juce::String label;
    float defaultValue = 0.0f; // normalised
};

//==============================================================================
/** One loaded plug-in instance, seen through the interface of its host format.

    Every call comes from the host's main thread, which is also the host's message thread.
    process() is called on it as well, except under "run", where it comes from the host's
    audio thread while the main thread runs the message loop.
*/
class HostedPlugin
{
public:
    virtual ~HostedPlugin() = default;

    /** "VST3", "VST2", "Unity" or "internal". */
    virtual juce::String getFormatName() const = 0;

    /** The identity the format reports, as key/value lines in the order "info" prints them:
        "name", "vendor" and "version" first, then whatever else the format carries.
    */
    virtual juce::StringPairArray getIdentity() = 0;

    /** Channel layouts, as key/value lines: the layout the instance runs with, then the layouts
        tried on it and whether the plug-in accepted them.
    */
    virtual juce::StringPairArray getLayouts() = 0;

    virtual int getNumParameters() = 0;
    virtual HostedParameterInfo getParameterInfo (int index) = 0;

    /** Sets a normalised value the way this format's host does. Before prepare() where the
        format allows it, so that preparation applies it like any restored value.
    */
    virtual void setParameter (int index, float normalisedValue) = 0;
    virtual float getParameter (int index) = 0;

    /** Turns a plain value typed by the user into a normalised one, where the format itself
        offers that conversion; otherwise returns false and the caller converts it.
    */
    virtual bool convertPlainValue (int index, const juce::String& text, float& normalisedValue);

    /** The block the plug-in hands its host when the host saves the plug-in's state. */
    virtual juce::MemoryBlock getState() = 0;

    /** Restores a block that getState() of the same format returned, as a host restores a
        saved session: before prepare(), and before any value the user sets afterwards.
    */
    virtual void setState (const juce::MemoryBlock& block) = 0;

    /** Asks for one input channel and two outputs from now on, as a host does for a mono track;
        before prepare(). Returns false where the plug-in refuses or where the format's host
        decides the channels itself (Unity). process() still gets two channels, the input in
        the first.
    */
    virtual bool setMonoInput();

    /** Asks the plug-in to process offline, as a host does before it renders faster than real
        time: VST3's offline process mode, VST2's offline process level. Before prepare().
        Returns false for a format that has no such request (Unity's interface has none).
    */
    virtual bool setOffline();

    /** From now on the host answers a VST2 plug-in's process-level question with 0 ("not
        supported"), as some hosts do even while they export faster than real time. Before
        prepare(). Returns false for a format that never asks (its host says nothing either). */
    virtual bool setProcessLevelUnknown();

    /** Starts processing at this rate with blocks of at most this many samples. */
    virtual void prepare (double sampleRate, int maximumBlockSize) = 0;

    /** Processes one block of two channels in place; at most the prepared block size. */
    virtual void process (juce::AudioBuffer<float>& block) = 0;

    /** Lets the host's own message loop run for a while, e.g. while the plug-in loads data. */
    virtual void idle (int milliseconds);

    /** Whether the background work the plug-in started (SOFA loads, the convolution builds
        they cause) has finished, as the module's own zentrovaBackgroundWorkSettled() tells
        (the Unity module's, whose format cannot process offline); true for a module that
        does not offer it.
    */
    bool isBackgroundWorkSettled() const;

    //==============================================================================
    /** Opens the plug-in's editor in a window of the host's own, with the editor's top-left
        corner at this point of the screen, as a host shows a plug-in window; destroying the
        returned window closes the editor the way a host does. Null where the plug-in or the
        format has no editor. Needs a display (EditorWindows.h). [host message thread]
    */
    virtual std::unique_ptr<juce::Component> openEditor (juce::Point<int> topLeft);

    /** One parameter change that the plug-in reported to its host, as an edit in its editor does. */
    struct ReportedEdit
    {
        int index;
        float normalisedValue;
    };

    /** The changes reported since the last call, oldest first. [host message thread] */
    virtual std::vector<ReportedEdit> takeReportedEdits();

    /** How many blocks the plug-in rendered offline without the data they waited for (the
        wait gave up), as the module's zentrovaBlocksRenderedWithoutTheirData() counts; 0 for a
        module that does not offer it. */
    int getBlocksRenderedWithoutTheirData() const;

    /** The module's answer to isBackgroundWorkSettled, looked up by name when it was opened. */
    using SettledQuery = int (*)();
    SettledQuery settledQuery = nullptr;

    /** The module's count for getBlocksRenderedWithoutTheirData, looked up likewise. */
    using CountQuery = int (*)();
    CountQuery starvedBlocksQuery = nullptr;

    //==============================================================================
    /** Opens a plug-in file of any of the three formats, detected from the file itself:
        a directory ending in .vst3 is a VST3 bundle; a shared object exporting VSTPluginMain
        is a VST2 module; one exporting UnityGetAudioEffectDefinitions is a Unity native audio
        plug-in. Throws HostError when the file is missing or is none of them.
    */
    static std::unique_ptr<HostedPlugin> open (const juce::String& path);

    /** The plug-in's processor constructed directly in this process, as the reference that
        the three deliverables are compared with.
    */
    static std::unique_ptr<HostedPlugin> createInternal();
};

/** The query a loaded module exports, or null. */
HostedPlugin::SettledQuery findSettledQuery (void* libraryHandle);

/** Looks up every query a loaded module exports. */
void findModuleQueries (HostedPlugin& plugin, void* libraryHandle);

//==============================================================================
std::unique_ptr<HostedPlugin> openVst3Plugin (const juce::File& bundle);
std::unique_ptr<HostedPlugin> openVst2Plugin (const juce::File& module, void* libraryHandle, void* entryPoint);
std::unique_ptr<HostedPlugin> openUnityPlugin (const juce::File& module, void* libraryHandle, void* entryPoint);
