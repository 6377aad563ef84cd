#pragma once

#include "core/PluginProcessor.h"

/** The plug-in's parameters as a processor constructed in the host process reports them.

    VST2 and Unity carry no string IDs and offer no conversion from a plain value to a
    normalised one, so the host reads both from its own instance of the same processor; with
    the same conversion for every format, "--set" means the same thing in all of them.
    Created on first use and deleted when the framework shuts down.
*/
class ReferenceParameters : private juce::DeletedAtShutdown
{
public:
    static ReferenceParameters& getInstance();

    /** Deletes the instance, with its processor's threads; a later getInstance makes a new one. */
    static void release();

    int getNumParameters() const;
    juce::String getId (int index) const;
    juce::String getName (int index) const;

    /** The index of the parameter with this string ID (compared exactly), or -1. */
    int indexOfId (const juce::String& id) const;

    /** The index of the parameter with this full name (compared exactly), or -1. */
    int indexOfName (const juce::String& name) const;

    /** The string ID whose VST3 parameter ID (the framework's hash of the ID text, top bit
        cleared) is this value, or an empty string.
    */
    juce::String idForVst3ParamId (juce::uint32 vst3ParamId) const;

    /** Converts a plain value as the user typed it into the normalised value that the
        processor's own parameter computes for it. Throws HostError for text that is not a
        value of the parameter's kind or lies outside its range.
    */
    float toNormalised (int index, const juce::String& plainValue) const;

private:
    ReferenceParameters() = default;
    ~ReferenceParameters() override;

    juce::AudioProcessorParameter* getParameter (int index) const;

    PluginProcessor processor;

    JUCE_DECLARE_NON_COPYABLE (ReferenceParameters)
};
