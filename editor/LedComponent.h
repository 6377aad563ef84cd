#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

class PluginProcessor;

/** The clip indicator: a ring that fills red once the processor has clipped its output, and
    stays lit until the user clicks it. The editor's refresh timer lights it from the processor's
    clip flag; a click puts it out and clears the flag, so the next clipped sample lights it again.
*/
class LedComponent : public juce::Component
{
public:
    explicit LedComponent (PluginProcessor& processor);
    ~LedComponent() override;

    /** Lights or darkens the indicator; darkening also clears the processor's clip flag.
        [message thread] */
    void setLit (bool on);

    /** Whether the indicator shows a clip. [message thread] */
    bool isLit() const noexcept { return clipLit; }

    void paint (juce::Graphics& g) override;
    void mouseDown (const juce::MouseEvent& event) override;

private:
    PluginProcessor& pluginProcessor;
    bool clipLit = false;
    float diameter = 12.0f;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (LedComponent)
};
