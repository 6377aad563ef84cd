#pragma once

#include <memory>
#include <unordered_map>

#include <juce_audio_processors/juce_audio_processors.h>

#include "CustomLookAndFeel.h"
#include "CustomSlider.h"

class AudioParameterFloat2;
class CustomAudioParamInt;
class InfoDocumentWindow;
class LedComponent;
class MainDisplay;
class PluginProcessor;
class SwitchParameter;

/** The plug-in window: a fixed 820 x 400 pixel editor bound to the processor's parameters.

    It uses no parameter attachments. Five tables map each control to its parameter; the
    callbacks write the parameters (running the processor's change handlers where a host change
    would not) and a 100 ms timer brings the controls back in line with values that the host,
    a restored state or the head display changed.

    Everything here runs on the message thread; parameter values are read without a lock while
    host threads may be writing them.
*/
class PluginEditor : public juce::AudioProcessorEditor,
                     public juce::Slider::Listener,
                     public juce::Button::Listener,
                     public juce::ComboBox::Listener,
                     public juce::Timer
{
public:
    explicit PluginEditor (PluginProcessor& processorToEdit);
    ~PluginEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    void sliderValueChanged (juce::Slider* slider) override;
    void sliderDragStarted (juce::Slider* slider) override;
    void sliderDragEnded (juce::Slider* slider) override;
    void buttonClicked (juce::Button* button) override;
    void comboBoxChanged (juce::ComboBox* comboBox) override;

    /** Follows changes made outside the editor; see timerCallback in the .cpp for what it
        leaves alone. [message thread] */
    void timerCallback() override;

    /** Shows the help window, or hides it when the user sees it. [message thread] */
    void toggleHelpWindow();

    /** Has the head display re-read the position, zoom, limits and view from the processor.
        [message thread] */
    void updateDisplay();

    /** Adds one item per file, named after the file without its folder and extension, with the
        ids 1, 2, 3 ... in list order (the ids "HRTF ID" and "Room ID" take). [message thread] */
    static void fillComboWithFileNames (const juce::Array<juce::File>& files, juce::ComboBox& comboBox);

private:
    void drawPanelsAndCaptions (juce::Graphics& g);

    /** Makes the look-and-feel the process-wide default; run before any control is built, so that
        each one takes its colours from it from the start. Puts the X error guard in place first. */
    static juce::Image installAsDefault (juce::LookAndFeel& lookAndFeel);

    /** Gives the value texts of the equaliser knobs a font that fits their 40 x 12 text boxes,
        whenever a knob builds its text box anew (a change of look-and-feel or colour does). */
    struct SmallValueBoxFont : juce::ComponentListener
    {
        void componentChildrenChanged (juce::Component& knob) override;
    };

    CustomLookAndFeel customLookAndFeel;
    juce::Image logoImage;
    int topPanelHeight = 300;
    int timerIntervalMs = 100;
    SmallValueBoxFont smallValueBoxFont;   // outlives the knobs it listens to

public:
    // The controls and the components the editor owns, in the order they are built. The head
    // display finds the position sliders by their component names; tests reach them here.
    PluginProcessor& pluginProcessor;
    std::unique_ptr<MainDisplay> mainDisplay;
    std::unique_ptr<InfoDocumentWindow> infoWindow;
    std::unique_ptr<LedComponent> clipLed;

    juce::Slider elevationSlider, azimuthSlider, distanceSlider, zoomSlider;
    CustomSlider distanceRangeSlider;

    juce::Slider wetKnob, gainKnob, reverbGainKnob, reverbGainLowKnob, reverbGainMedKnob, reverbGainHighKnob,
        headCircumKnob, distGainExponentKnob, irCrossfadeDurationKnob;

    juce::TextButton topViewButton, rearViewButton;
    juce::TextButton omniButton, twoDButton, threeDFirstOrderButton, threeDSecondOrderButton;

    /** The "Reverb Order" value the timer last handed to the engine. */
    int lastReverbOrder;

    juce::TextButton bypassButton, itdIndividualizationButton, bypassIldButton, bypassHrirButton,
        bypassDistGainButton, bypassParallaxButton, bypassReverbButton, reverbOnlyButton, microOscillationsButton,
        bypassInterpolationButton, infoButton;

    juce::ComboBox hrtfIdSelector { juce::String() }, roomIdSelector { juce::String() },
        channelMappingSelector { juce::String() };

private:
    std::unordered_map<juce::Slider*, AudioParameterFloat2*> rotaryKnobParams;
    std::unordered_map<juce::Slider*, AudioParameterFloat2*> verticalSliderParams;
    std::unordered_map<juce::Button*, SwitchParameter*> toggleButtonParams;   // "Info": null
    std::unordered_map<juce::Button*, CustomAudioParamInt*> radioButtonParams;
    std::unordered_map<juce::ComboBox*, CustomAudioParamInt*> comboBoxParams;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (PluginEditor)
};
