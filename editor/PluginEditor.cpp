#include "PluginEditor.h"

#include <cmath>

#include "EditorImages.h"
#include "InfoDocumentWindow.h"
#include "LedComponent.h"
#include "MainDisplay.h"
#include "XErrorGuard.h"
#include "core/PluginProcessor.h"
#include "engine/ResourceFiles.h"

namespace
{
    // The knobs turn from 5 pi / 4 (lower left) to 11 pi / 4 (lower right), through the top.
    constexpr float rotaryStart = 3.9269909858703613f;
    constexpr float rotaryEnd = 8.63938045501709f;

    constexpr double sliderStep = 0.1;
    constexpr double distanceStep = 0.001;
    constexpr double crossfadeStep = 0.01;
    constexpr double rangeSliderStep = 0.001;

    constexpr int viewRadioGroup = 1234;
    constexpr int reverbOrderRadioGroup = 4321;

    constexpr float logoScale = 0.4f;   // the 135 x 168 logo is drawn at 54 x 67

    bool isVertical (const juce::Slider& s) { return s.getSliderStyle() == juce::Slider::LinearVertical; }
}

juce::Image PluginEditor::installAsDefault (juce::LookAndFeel& lookAndFeel)
{
    // Before anything of the editor reaches the X server.
    XErrorGuard::install();
    juce::LookAndFeel::setDefaultLookAndFeel (&lookAndFeel);
    return {};
}

PluginEditor::PluginEditor (PluginProcessor& processorToEdit)
    : juce::AudioProcessorEditor (processorToEdit),
      logoImage (installAsDefault (customLookAndFeel)),
      pluginProcessor (processorToEdit),
      mainDisplay (std::make_unique<MainDisplay> (*this)),
      // Built hidden and never a child of the editor: a desktop window of its own.
      infoWindow (std::make_unique<InfoDocumentWindow> (
          "Zentrova Info",
          juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId))),
      clipLed (std::make_unique<LedComponent> (processorToEdit)),
      // The engine already has the value the parameter holds now: the first tick hands over
      // only what changed after the editor opened.
      lastReverbOrder (processorToEdit.getReverbOrderParam()->getPlainValue())
{
    auto& p = pluginProcessor;

    setSize (820, 400);
    addAndMakeVisible (*mainDisplay);
    addAndMakeVisible (*clipLed);

    // A logo that cannot be decoded leaves the image null, and nothing is drawn.
    logoImage = juce::ImageCache::getFromMemory (EditorImages::logo_png, EditorImages::logo_pngSize);
    logoImage = logoImage.rescaled ((int) ((float) logoImage.getWidth() * logoScale),
                                    (int) ((float) logoImage.getHeight() * logoScale));

    //==============================================================================
    toggleButtonParams = {
        { &bypassButton, p.getBypassParam() },
        { &itdIndividualizationButton, p.getItdIndividualizationParam() },
        { &bypassIldButton, p.getBypassIldParam() },
        { &bypassHrirButton, p.getBypassHrirParam() },
        { &bypassDistGainButton, p.getBypassDistGainParam() },
        { &bypassParallaxButton, p.getBypassParallaxParam() },
        { &bypassReverbButton, p.getBypassReverbParam() },
        { &reverbOnlyButton, p.getReverbOnlyParam() },
        { &microOscillationsButton, p.getMicroOscillationsParam() },
        { &bypassInterpolationButton, p.getBypassInterpolationParam() },
        { &infoButton, nullptr },
    };

    for (auto& [button, param] : toggleButtonParams)
    {
        button->setClickingTogglesState (true);
        button->addListener (this);
        addAndMakeVisible (button);
        if (param != nullptr)
            button->setToggleState (param->get(), juce::dontSendNotification);
    }

    // The runs of blanks place the words on two lines of the 80-pixel buttons.
    const std::tuple<juce::Button&, const char*, const char*> toggleTexts[] = {
        { bypassButton, "Bypass", "BYPASS      ALL" },
        { itdIndividualizationButton, "Custom ITD", "CUSTOM      ITD" },
        { bypassIldButton, "Bypass ILD", "BYPASS      ILD" },
        { bypassHrirButton, "Bypass HRIR", "BYPASS      HRIR" },
        { bypassDistGainButton, "Bypass Dist Gain", "BYPASS DIST ATTENUATION" },
        { bypassParallaxButton, "Bypass Parallax", "BYPASS    PARALLAX" },
        { bypassReverbButton, "Bypass Reverb", "BYPASS    STUDIO" },
        { reverbOnlyButton, "Reverb Only", "STUDIO    ONLY" },
        { microOscillationsButton, "Micro Oscillations", "MICRO OSCILLATIONS" },
        { bypassInterpolationButton, "Bypass Interpolation", "NO     INTERP." },
        { infoButton, "Info", "INFO" },
    };

    for (auto& [button, name, text] : toggleTexts)
    {
        button.setName (name);
        button.setButtonText (text);
    }

    infoButton.setClickingTogglesState (false);   // it shows and hides the help window, never stays on

    //==============================================================================
    rotaryKnobParams = {
        { &wetKnob, p.getWetParam() },
        { &gainKnob, p.getGainParam() },
        { &reverbGainKnob, p.getReverbGainParam() },
        { &reverbGainLowKnob, p.getReverbGainLowParam() },
        { &reverbGainMedKnob, p.getReverbGainMedParam() },
        { &reverbGainHighKnob, p.getReverbGainHighParam() },
        { &headCircumKnob, p.getHeadCircumParam() },
        { &distGainExponentKnob, p.getDistGainExponentParam() },
        { &irCrossfadeDurationKnob, p.getIrCrossfadeDurationParam() },
    };

    // Setting the default with an asynchronous notification, then the current value silently,
    // writes a value back once the editor is open for every control whose default moved it:
    // the parameter then lands on the control's grid.
    for (auto& [knob, param] : rotaryKnobParams)
    {
        knob->setRange (param->getMinimum(), param->getMaximum(), sliderStep);
        knob->setValue (param->getDefaultPlainValue(), juce::sendNotificationAsync);
        knob->setTextValueSuffix (param->getLabel());
        knob->setDoubleClickReturnValue (true, param->getDefaultPlainValue(), juce::ModifierKeys::altModifier);
        knob->setSliderStyle (juce::Slider::RotaryVerticalDrag);
        knob->setRotaryParameters (rotaryStart, rotaryEnd, true);
        knob->setTextBoxStyle (juce::Slider::TextBoxBelow, true, 70, 15);
        knob->addListener (this);
        addAndMakeVisible (knob);
        knob->setValue (param->getPlainValue(), juce::dontSendNotification);
    }

    headCircumKnob.setEnabled (toggleButtonParams.at (&itdIndividualizationButton)->get());
    headCircumKnob.setTextBoxStyle (juce::Slider::TextBoxRight, true, 60, 20);
    distGainExponentKnob.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);
    gainKnob.setSkewFactor (3.0, false);
    irCrossfadeDurationKnob.setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 30);
    irCrossfadeDurationKnob.setRange (irCrossfadeDurationKnob.getMinimum(), irCrossfadeDurationKnob.getMaximum(),
                                      crossfadeStep);
    irCrossfadeDurationKnob.setEnabled (true);

    for (auto* knob : { &reverbGainKnob, &reverbGainLowKnob, &reverbGainMedKnob, &reverbGainHighKnob })
        knob->setSkewFactor (3.0, false);

    for (auto* knob : { &reverbGainLowKnob, &reverbGainMedKnob, &reverbGainHighKnob })
    {
        knob->addComponentListener (&smallValueBoxFont);
        knob->setTextBoxStyle (juce::Slider::TextBoxRight, true, 40, 12);
    }

    // "Gain"'s text box reaches into "Wet"'s bounds, and "Wet"'s box into "Gain"'s text. Boxes
    // that paint nothing but their text (on the window's own background colour) leave each
    // other's values whole, whichever of the two is drawn last.
    for (auto* knob : { &gainKnob, &wetKnob })
    {
        knob->setColour (juce::Slider::textBoxBackgroundColourId, juce::Colours::transparentBlack);
        knob->setColour (juce::Slider::textBoxOutlineColourId, juce::Colours::transparentBlack);
    }

    //==============================================================================
    verticalSliderParams = {
        { &elevationSlider, p.getElevationParam() },
        { &azimuthSlider, p.getAzimuthParam() },
        { &distanceSlider, p.getDistanceParam() },
        { &zoomSlider, p.getZoomParam() },
    };

    for (auto& [slider, param] : verticalSliderParams)
    {
        slider->setRange (param->getMinimum(), param->getMaximum(), sliderStep);
        slider->setValue (param->getDefaultPlainValue(), juce::sendNotificationAsync);
        slider->setTextValueSuffix (param->getLabel());
        slider->setDoubleClickReturnValue (true, param->getDefaultPlainValue(), juce::ModifierKeys::altModifier);
        slider->setSliderStyle (juce::Slider::LinearVertical);
        slider->setTextBoxStyle (juce::Slider::TextBoxBelow, true, 50, 20);
        slider->addListener (this);
        addAndMakeVisible (slider);
        slider->setValue (param->getPlainValue(), juce::dontSendNotification);
    }

    // The head display finds these three by name.
    elevationSlider.setName ("elevation");
    azimuthSlider.setName ("azimuth");
    distanceSlider.setName ("distance");
    distanceSlider.setRange (p.getDistanceParam()->getMinimum(), p.getDistanceParam()->getMaximum(), distanceStep);
    distanceSlider.setSkewFactor (0.4, false);
    zoomSlider.setName ("zoom");
    zoomSlider.setTextBoxStyle (juce::Slider::TextBoxAbove, true, 35, 20);
    zoomSlider.setSkewFactor (1.4, false);

    //==============================================================================
    distanceRangeSlider.setSliderStyle (juce::Slider::TwoValueVertical);
    distanceRangeSlider.setName ("minMaxDistValues");
    distanceRangeSlider.setRange (0.1, 10.0, rangeSliderStep);
    distanceRangeSlider.setMinValue (p.getMinDistanceParam()->getPlainValue(), juce::dontSendNotification, false);
    distanceRangeSlider.setMaxValue (p.getMaxDistanceParam()->getPlainValue(), juce::dontSendNotification, false);
    distanceRangeSlider.setTextBoxStyle (juce::Slider::TextBoxBelow, true, 70, 20);
    distanceRangeSlider.setPopupDisplayEnabled (true, true, this, 2000);
    distanceRangeSlider.setSkewFactor (0.4, false);
    distanceRangeSlider.addListener (this);
    addAndMakeVisible (distanceRangeSlider);

    //==============================================================================
    radioButtonParams = {
        { &topViewButton, p.getViewIdParam() },
        { &rearViewButton, p.getViewIdParam() },
        { &omniButton, p.getReverbOrderParam() },
        { &twoDButton, p.getReverbOrderParam() },
        { &threeDFirstOrderButton, p.getReverbOrderParam() },
        { &threeDSecondOrderButton, p.getReverbOrderParam() },
    };

    for (auto& [button, param] : radioButtonParams)
    {
        juce::ignoreUnused (param);
        button->setClickingTogglesState (true);
        button->setToggleState (false, juce::dontSendNotification);
        button->addListener (this);
        addAndMakeVisible (button);
    }

    const std::tuple<juce::Button&, int, const char*, const char*, int> radioButtons[] = {
        { topViewButton, viewRadioGroup, "Top", "setTopView", 0 },
        { rearViewButton, viewRadioGroup, "Rear", "setRearView", 1 },
        { omniButton, reverbOrderRadioGroup, "OMNI", "A", 0 },
        { twoDButton, reverbOrderRadioGroup, "2D", "B", 1 },
        { threeDFirstOrderButton, reverbOrderRadioGroup, "3D 1ST", "C", 2 },
        { threeDSecondOrderButton, reverbOrderRadioGroup, "3D 2ND", "D", 3 },
    };

    for (auto& [button, group, text, name, value] : radioButtons)
    {
        button.setRadioGroupId (group);
        button.setButtonText (text);
        button.setName (name);
        if (radioButtonParams.at (&button)->getPlainValue() == value)
            button.setToggleState (true, juce::dontSendNotification);
    }

    //==============================================================================
    comboBoxParams = {
        { &hrtfIdSelector, p.getHrtfIdParam() },
        { &roomIdSelector, p.getRoomIdParam() },
        { &channelMappingSelector, p.getChannelMappingParam() },
    };

    for (auto& [selector, param] : comboBoxParams)
    {
        juce::ignoreUnused (param);
        selector->setEditableText (false);
        selector->setJustificationType (juce::Justification::left);
        selector->addListener (this);
        addAndMakeVisible (selector);
    }

    //==============================================================================
    for (auto* button : { &microOscillationsButton, &itdIndividualizationButton })
        button->setColour (juce::TextButton::buttonOnColourId, customLookAndFeel.blueColour);

    for (auto* button : { &rearViewButton, &topViewButton, &omniButton, &twoDButton, &threeDFirstOrderButton,
                          &threeDSecondOrderButton })
        button->setColour (juce::TextButton::buttonOnColourId, customLookAndFeel.midColour.darker());

    //==============================================================================
    // The lists are read again here, while the parameter ranges were fixed when the processor
    // was built: an id beyond the items selects nothing, and the pending change then clamps
    // the parameter to its first file.
    fillComboWithFileNames (getHrtfFileList(), hrtfIdSelector);
    hrtfIdSelector.setSelectedId (p.getHrtfIdParam()->getPlainValue(), juce::sendNotificationAsync);
    fillComboWithFileNames (getRoomFileList(), roomIdSelector);
    roomIdSelector.setSelectedId (p.getRoomIdParam()->getPlainValue(), juce::sendNotificationAsync);
    channelMappingSelector.addItem ("Left", 1);
    channelMappingSelector.addItem ("Right", 2);
    channelMappingSelector.addItem ("Stereo Downmix", 3);

    for (auto& [selector, param] : comboBoxParams)
        selector->setSelectedId (selector->getItemId (param->getPlainValue() - 1), juce::sendNotificationAsync);

    startTimer (timerIntervalMs);
}

// The members go in reverse order: the controls, then the owned components, then the
// look-and-feel, whose destruction hands the default back to the framework's own.
PluginEditor::~PluginEditor() = default;

void PluginEditor::SmallValueBoxFont::componentChildrenChanged (juce::Component& knob)
{
    // The widest text, "-40.0dB", fits the 40 x 12 box whole in this font with the thinner
    // border; the framework's 15-pixel default cuts every value of -10 dB or below.
    for (auto* child : knob.getChildren())
    {
        if (auto* box = dynamic_cast<juce::Label*> (child))
        {
            box->setBorderSize ({ 0, 1, 0, 1 });
            box->setFont (juce::Font (11.0f));
        }
    }
}

//==============================================================================
void PluginEditor::resized()
{
    const auto width = getWidth();
    const auto bottom = getHeight();
    const auto knobRowTop = bottom - 80;

    mainDisplay->setBounds (60, 7, 287, 287);

    elevationSlider.setBounds (360, 32, 50, 260);
    azimuthSlider.setBounds (418, 32, 50, 260);
    distanceSlider.setBounds (476, 32, 50, 260);
    zoomSlider.setBounds (5, 10, 50, 200);
    distanceRangeSlider.setBounds (545, 32, 70, 260);

    gainKnob.setBounds (133, knobRowTop, 75, 69);
    wetKnob.setBounds (190, knobRowTop, 75, 69);
    reverbGainKnob.setBounds (357, knobRowTop, 75, 69);
    reverbGainHighKnob.setBounds (422, 300, 90, 39);
    reverbGainMedKnob.setBounds (422, 330, 90, 39);
    reverbGainLowKnob.setBounds (422, 360, 90, 39);
    headCircumKnob.setBounds (722, 79, 85, 30);
    irCrossfadeDurationKnob.setBounds (722, 114, 80, 30);
    distGainExponentKnob.setBounds (722, 224, 80, 30);

    topViewButton.setBounds (14, 240, 35, 22);
    rearViewButton.setBounds (14, 264, 35, 22);

    juce::Button* reverbOrderButtons[] = { &omniButton, &twoDButton, &threeDFirstOrderButton, &threeDSecondOrderButton };
    for (int k = 0; k < 4; ++k)
        reverbOrderButtons[k]->setBounds (522 + 51 * k, knobRowTop, 48, 28);

    bypassButton.setBounds (12, bottom - 14 - 30, 80, 30);
    clipLed->setBounds ((int) (bypassButton.getX() + 80 + 17.5), bypassButton.getY() + 13, 20, 20);
    bypassReverbButton.setBounds (277, 356, 80, 30);
    reverbOnlyButton.setBounds (277, 310, 80, 30);

    const auto rightColumn = (int) (width - 160 - 17.5);
    hrtfIdSelector.setBounds (rightColumn, 35, 165, 24);
    itdIndividualizationButton.setBounds (rightColumn, 69, 80, 30);
    bypassHrirButton.setBounds (rightColumn, 104, 80, 30);
    bypassParallaxButton.setBounds (rightColumn, 159, 80, 30);
    bypassIldButton.setBounds (727, 159, 80, 30);
    bypassDistGainButton.setBounds (rightColumn, 214, 80, 30);
    microOscillationsButton.setBounds (rightColumn, 259, 80, 30);
    infoButton.setBounds (727, 259, 80, 30);
    bypassInterpolationButton.setBounds (775, 10, 32, 20);

    roomIdSelector.setBounds (522, 365, 200, 24);
    channelMappingSelector.setBounds (12, knobRowTop, 128, 24);
}

//==============================================================================
void PluginEditor::timerCallback()
{
    auto changed = false;
    auto moved = false;

    // A vertical slider follows only changes larger than its step, so a value between two of
    // its grid points does not set it (and the display) moving on every tick.
    for (auto& [slider, param] : verticalSliderParams)
    {
        const double value = param->getPlainValue();
        if (std::abs (value - slider->getValue()) > slider->getInterval())
        {
            slider->setValue (value, juce::dontSendNotification);
            changed = moved = true;
        }
    }

    for (auto& [knob, param] : rotaryKnobParams)
    {
        const double value = param->getPlainValue();
        if (value != knob->getValue())
        {
            knob->setValue (value, juce::dontSendNotification);
            changed = true;
        }
    }

    // A switch changed by the host has already reached the processor through its parameter:
    // the toggle only shows it.
    for (auto& [button, param] : toggleButtonParams)
    {
        if (param == nullptr)
            continue;

        const auto on = param->get();
        if (on != button->getToggleState())
        {
            button->setToggleState (on, juce::dontSendNotification);
            changed = true;

            if (button == &itdIndividualizationButton)
                headCircumKnob.setEnabled (on);
        }
    }

    auto* reverbOrder = pluginProcessor.getReverbOrderParam();
    if (const auto order = reverbOrder->getPlainValue(); order != lastReverbOrder)
    {
        lastReverbOrder = order;
        pluginProcessor.intParameterChanged (reverbOrder);
    }

    // The channel selector and the radio buttons are left as they are.
    for (auto [selector, param] : { std::pair (&hrtfIdSelector, pluginProcessor.getHrtfIdParam()),
                                    std::pair (&roomIdSelector, pluginProcessor.getRoomIdParam()) })
    {
        const auto id = param->getPlainValue();
        if (selector->getSelectedId() != id)
            selector->setSelectedId (id, juce::sendNotificationAsync);
    }

    const double minimum = pluginProcessor.getMinDistanceParam()->getPlainValue();
    if (std::abs (distanceRangeSlider.getMinValue() - minimum) > distanceRangeSlider.getInterval())
        distanceRangeSlider.setMinValue (minimum, juce::sendNotificationAsync, false);

    const double maximum = pluginProcessor.getMaxDistanceParam()->getPlainValue();
    if (std::abs (distanceRangeSlider.getMaxValue() - maximum) > distanceRangeSlider.getInterval())
        distanceRangeSlider.setMaxValue (maximum, juce::sendNotificationAsync, false);

    distanceRangeSlider.updateText();

    if (changed)
        repaint();

    if (pluginProcessor.getMicroOscillationsParam()->get() || moved)
        updateDisplay();

    // Only a click on the indicator clears the flag.
    if (pluginProcessor.clipFlag.load() && ! clipLed->isLit())
        clipLed->setLit (true);
}

void PluginEditor::buttonClicked (juce::Button* button)
{
    const auto on = button->getToggleState();

    // The parameter hands the change to the processor, as it does for a host's change.
    if (const auto entry = toggleButtonParams.find (button); entry != toggleButtonParams.end() && entry->second != nullptr)
        entry->second->setValueNotifyingHost (on ? 1.0f : 0.0f);

    if (button == &itdIndividualizationButton)
        headCircumKnob.setEnabled (on);

    // "Reverb Only" acts only while the reverb runs: never leave both on. The notification
    // re-enters here for the other toggle and writes its parameter.
    if (button == &bypassReverbButton && on)
        reverbOnlyButton.setToggleState (false, juce::sendNotification);

    if (button == &reverbOnlyButton && on)
        bypassReverbButton.setToggleState (false, juce::sendNotification);

    if (button == &topViewButton && on)
    {
        pluginProcessor.getViewIdParam()->setPlainValue (0);
        updateDisplay();
    }

    if (button == &rearViewButton && on)
    {
        pluginProcessor.getViewIdParam()->setPlainValue (1);
        updateDisplay();
    }

    if (on)
    {
        const juce::Button* orderButtons[] = { &omniButton, &twoDButton, &threeDFirstOrderButton,
                                               &threeDSecondOrderButton };
        for (int order = 0; order < 4; ++order)
            if (button == orderButtons[order])
                pluginProcessor.getReverbOrderParam()->setValueNotifyingHost ((float) order / 3.0f);

        if (const auto entry = radioButtonParams.find (button); entry != radioButtonParams.end())
            pluginProcessor.intParameterChanged (entry->second);
    }

    if (button == &infoButton)
        toggleHelpWindow();

    if (button == &microOscillationsButton)
        updateDisplay();

    repaint();
}

void PluginEditor::sliderValueChanged (juce::Slider* slider)
{
    auto& p = pluginProcessor;

    if (slider == &distanceRangeSlider)
    {
        p.getMinDistanceParam()->setPlainValue ((float) slider->getMinValue());
        p.getMaxDistanceParam()->setPlainValue ((float) slider->getMaxValue());
        updateDisplay();
        return;
    }

    if (isVertical (*slider))
    {
        if (const auto entry = verticalSliderParams.find (slider); entry != verticalSliderParams.end())
        {
            entry->second->setPlainValue ((float) slider->getValue());
            updateDisplay();
        }
        return;
    }

    if (const auto entry = rotaryKnobParams.find (slider); entry != rotaryKnobParams.end())
    {
        entry->second->setPlainValue ((float) slider->getValue());
        p.floatParameterChanged (entry->second);
    }
}

void PluginEditor::sliderDragStarted (juce::Slider* slider)
{
    auto& params = isVertical (*slider) ? verticalSliderParams : rotaryKnobParams;
    if (const auto entry = params.find (slider); entry != params.end())
        entry->second->beginChangeGesture();
}

void PluginEditor::sliderDragEnded (juce::Slider* slider)
{
    auto& params = isVertical (*slider) ? verticalSliderParams : rotaryKnobParams;
    if (const auto entry = params.find (slider); entry != params.end())
        entry->second->endChangeGesture();
}

void PluginEditor::comboBoxChanged (juce::ComboBox* comboBox)
{
    // Item ids are the parameter's integers; no selection (id 0) clamps it to its first value.
    if (const auto entry = comboBoxParams.find (comboBox); entry != comboBoxParams.end())
        entry->second->setPlainValue (comboBox->getSelectedId());
}

void PluginEditor::toggleHelpWindow()
{
    // A minimised window counts as hidden, since the user does not see it: the click brings it
    // back instead of hiding it out of sight. Whether it is minimised is asked only while it is
    // shown, as only a window manager can minimise a window.
    if (infoWindow->isVisible() && ! infoWindow->isMinimised())
    {
        infoWindow->setVisible (false);
        return;
    }

    infoWindow->setVisible (true);
    if (infoWindow->isMinimised())
        infoWindow->setMinimised (false);
    infoWindow->toFront (false);
}

void PluginEditor::updateDisplay()
{
    mainDisplay->updateFromProcessor();
}

void PluginEditor::fillComboWithFileNames (const juce::Array<juce::File>& files, juce::ComboBox& comboBox)
{
    for (const auto& file : files)
    {
        const auto path = file.getFullPathName();
        const auto lastSeparator = path.lastIndexOfChar (juce::File::getSeparatorChar());
        const auto lastDot = path.lastIndexOfChar ('.');

        // A dot that starts the name (".sofa") or sits in a folder's name is kept.
        const auto name = lastSeparator + 1 < lastDot ? path.substring (lastSeparator + 1, lastDot)
                                                      : path.substring (lastSeparator + 1);
        if (name.isNotEmpty())
            comboBox.addItem (name, comboBox.getNumItems() + 1);
    }
}
