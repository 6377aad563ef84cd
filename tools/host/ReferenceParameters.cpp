/*
 * Answers parameter questions for every hosted format from one PluginProcessor built inside the
 * host, reached through a lazily created single instance. Lookups scan the processor's parameter
 * list by index, matching string IDs, full names or the VST3 hash of an ID. toNormalised checks
 * typed text against the parameter's kind (switch, integer or float) and range, then lets the
 * parameter itself turn the text into a normalised value. release and the destructor keep the
 * static pointer in step, so a getInstance after a release builds a fresh processor.
 */
#include "ReferenceParameters.h"

#include <cmath>

#include "HostedPlugin.h"

namespace
{
    // The one live instance; null before first use and again after it is deleted, whether through
    // release or at framework shutdown.
    ReferenceParameters* currentInstance = nullptr;

    bool isInteger (const juce::String& text)
    {
        auto t = text.trim();

        // One leading sign is allowed, so "-3" and "+3" pass; a bare "-" leaves nothing and fails
        // the emptiness test.
        if (t.startsWithChar ('-') || t.startsWithChar ('+'))
            t = t.substring (1);

        return t.isNotEmpty() && t.containsOnly ("0123456789");
    }

    bool isNumber (const juce::String& text, double& value)
    {
        const auto t = text.trim();
        const auto utf8 = t.toStdString();

        if (utf8.empty())
            return false;

        // strtod must consume the whole trimmed text: "12dB" stops at 'd' and is rejected, and
        // "inf" parses but fails the finiteness test.
        char* end = nullptr;
        value = std::strtod (utf8.c_str(), &end);
        return end == utf8.c_str() + utf8.size() && std::isfinite (value);
    }

    [[noreturn]] void outOfRange (const juce::String& name, const juce::String& text, double min, double max)
    {
        throw HostError (name + ": " + text + " lies outside the range " + juce::String (min) + " to "
                         + juce::String (max));
    }
}

//==============================================================================
ReferenceParameters& ReferenceParameters::getInstance()
{
    if (currentInstance == nullptr)
        currentInstance = new ReferenceParameters();

    return *currentInstance;
}

void ReferenceParameters::release()
{
    // Deleting a null pointer does nothing, so a release with no instance is harmless.
    delete currentInstance;
}

ReferenceParameters::~ReferenceParameters()
{
    // Clearing the pointer here covers both ways of deletion, this one and the framework's
    // shutdown cleanup.
    currentInstance = nullptr;
}

juce::AudioProcessorParameter* ReferenceParameters::getParameter (int index) const
{
    return processor.getParameters()[index];
}

int ReferenceParameters::getNumParameters() const
{
    return processor.getParameters().size();
}

juce::String ReferenceParameters::getId (int index) const
{
    // Parameters without a string ID yield an empty ID, which indexOfId never matches unless asked
    // for an empty ID.
    if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (getParameter (index)))
        return withId->getParameterID();

    return {};
}

juce::String ReferenceParameters::getName (int index) const
{
    if (auto* p = getParameter (index))
        return p->getName (1024);

    return {};
}

int ReferenceParameters::indexOfId (const juce::String& id) const
{
    for (int i = 0; i < getNumParameters(); ++i)
        if (getId (i) == id)
            return i;

    return -1;
}

int ReferenceParameters::indexOfName (const juce::String& name) const
{
    for (int i = 0; i < getNumParameters(); ++i)
        if (getName (i) == name)
            return i;

    return -1;
}

juce::String ReferenceParameters::idForVst3ParamId (juce::uint32 vst3ParamId) const
{
    for (int i = 0; i < getNumParameters(); ++i)
    {
        const auto id = getId (i);

        // The mask clears the top bit, so a hash whose bits are all set (0xffffffff) compares as
        // 0x7fffffff.
        if (((juce::uint32) id.hashCode() & 0x7fffffffu) == vst3ParamId)
            return id;
    }

    return {};
}

float ReferenceParameters::toNormalised (int index, const juce::String& text) const
{
    auto* parameter = getParameter (index);
    jassert (parameter != nullptr);

    const auto name = parameter->getName (1024);

    if (dynamic_cast<juce::AudioParameterBool*> (parameter) != nullptr)
    {
        const auto t = text.trim().toLowerCase();

        if (t == "1" || t == "on" || t == "true" || t == "yes")
            return 1.0f;

        if (t == "0" || t == "off" || t == "false" || t == "no")
            return 0.0f;

        throw HostError (name + ": '" + text + "' is not a switch value (on/off, 1/0)");
    }

    if (auto* integer = dynamic_cast<CustomAudioParamInt*> (parameter))
    {
        if (! isInteger (text))
            throw HostError (name + ": '" + text + "' is not an integer");

        // Read as a 64-bit value so that text too large for an int is reported as out of range
        // rather than wrapping into it.
        const auto value = text.trim().getLargeIntValue();

        if (value < integer->getMinimum() || value > integer->getMaximum())
            outOfRange (name, text.trim(), integer->getMinimum(), integer->getMaximum());

        return integer->getValueForText (text.trim());
    }

    double value = 0.0;

    if (! isNumber (text, value))
        throw HostError (name + ": '" + text + "' is not a number");

    if (auto* continuous = dynamic_cast<AudioParameterFloat2*> (parameter))
    {
        // The bounds are compared in float, as the parameter stores them; the conversion below
        // still starts from the trimmed text, not from this number.
        const auto plain = (float) value;

        if (plain < continuous->getMinimum() || plain > continuous->getMaximum())
            outOfRange (name, text.trim(), continuous->getMinimum(), continuous->getMaximum());
    }

    // Reached by float parameters within range and by any other kind that is neither switch nor
    // integer, after only the number check.
    return parameter->getValueForText (text.trim());
}
