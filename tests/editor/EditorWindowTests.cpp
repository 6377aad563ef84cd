/*
 * Checks the plug-in editor against tables of expected controls, its starting states against the
 * parameters, the info button against the help window, and the refresh timer against its period.
 * Each slider and button row holds a pointer-to-member, so one loop reaches every control in the
 * editor through `.*` and checks the same getters on each. The tests depend on the fixture's order
 * of steps. `openEditor` builds the editor and stops its timer, `deliverPending` runs the message
 * loop so that notifications left by construction arrive, and `tick` calls the timer callback by
 * hand.
 */
#include <cmath>

#include "EditorWindowFixture.h"

namespace
{
    constexpr float noReturn = std::numeric_limits<float>::quiet_NaN();

    // Expected construction of one slider or knob, read field by field against the live control in
    // the first test.
    struct SliderRow
    {
        juce::Slider PluginEditor::*slider;
        const char* componentName;
        juce::Slider::SliderStyle style;
        // A skew of 1 is a linear mapping; the distance and gain rows expect a non-linear one.
        double minimum, maximum, interval, skew;
        juce::Slider::TextEntryBoxPosition box;
        int boxWidth, boxHeight;
        // Position and size in the editor's own coordinates, compared exactly with `getBounds`.
        juce::Rectangle<int> bounds;
        float doubleClickValue;   // the parameter's default
        const char* text;         // what the box shows at the default parameters
    };

    // Short aliases keep the table rows on one line; `rotary` also decides which rows get the
    // rotary-arc check.
    constexpr auto vertical = juce::Slider::LinearVertical;
    constexpr auto rotary = juce::Slider::RotaryVerticalDrag;
    constexpr auto below = juce::Slider::TextBoxBelow;
    constexpr auto right = juce::Slider::TextBoxRight;

    // The `text` strings are UTF-8 and are wrapped in `CharPointer_UTF8` before comparison, so the
    // multi-byte unit signs match the slider's text.
    const SliderRow sliderRows[] = {
        { &PluginEditor::elevationSlider, "elevation", vertical, -90, 90, 0.1, 1, below, 50, 20, { 360, 32, 50, 260 }, 0.0f, "0.0\xc2\xb0" },
        { &PluginEditor::azimuthSlider, "azimuth", vertical, -180, 180, 0.1, 1, below, 50, 20, { 418, 32, 50, 260 }, 0.0f, "0.0\xc2\xb0" },
        { &PluginEditor::distanceSlider, "distance", vertical, 0.1f, 10, 0.001, 0.4, below, 50, 20, { 476, 32, 50, 260 }, 0.3f, "0.300m" },
        { &PluginEditor::zoomSlider, "zoom", vertical, 0.3f, 10, 0.1, 1.4, juce::Slider::TextBoxAbove, 35, 20, { 5, 10, 50, 200 }, 10.0f, "10.0" },
        { &PluginEditor::wetKnob, "", rotary, 0, 100, 0.1, 1, below, 70, 15, { 190, 320, 75, 69 }, 100.0f, "100.0%" },
        { &PluginEditor::gainKnob, "", rotary, -40, 15, 0.1, 3, below, 70, 15, { 133, 320, 75, 69 }, 0.0f, "0.0dB" },
        { &PluginEditor::reverbGainKnob, "", rotary, -40, 15, 0.1, 3, below, 70, 15, { 357, 320, 75, 69 }, 0.0f, "0.0dB" },
        { &PluginEditor::reverbGainLowKnob, "", rotary, -40, 15, 0.1, 3, right, 40, 12, { 422, 360, 90, 39 }, 0.0f, "0.0dB" },
        { &PluginEditor::reverbGainMedKnob, "", rotary, -40, 15, 0.1, 3, right, 40, 12, { 422, 330, 90, 39 }, 0.0f, "0.0dB" },
        { &PluginEditor::reverbGainHighKnob, "", rotary, -40, 15, 0.1, 3, right, 40, 12, { 422, 300, 90, 39 }, 0.0f, "0.0dB" },
        { &PluginEditor::headCircumKnob, "", rotary, 200, 800, 0.1, 1, right, 60, 20, { 722, 79, 85, 30 }, 575.0f, "575.0mm" },
        { &PluginEditor::distGainExponentKnob, "", rotary, 0, 2, 0.1, 1, right, 40, 30, { 722, 224, 80, 30 }, 1.0f, "1.0" },
        // Its silent setValue runs while its step is still 0.1: 0.05 shows as 0.01 until a tick.
        { &PluginEditor::irCrossfadeDurationKnob, "", rotary, 0.01f, 1, 0.01, 1, right, 40, 30, { 722, 114, 80, 30 }, 0.05f, "0.01" },
    };

    // Expected construction of one text button; a `radioGroup` of 0 means the button belongs to no
    // group.
    struct ButtonRow
    {
        juce::TextButton PluginEditor::*button;
        const char* componentName;
        const char* text;
        juce::Rectangle<int> bounds;
        bool clickingToggles;
        int radioGroup;
        juce::uint32 onColour;
    };

    // Full-alpha ARGB values; `radioGrey` is the on colour of every button in both radio groups.
    constexpr juce::uint32 red = 0xffb52b2b, blue = 0xff2b5db5, radioGrey = 0xff5a5a5a;

    // Two radio groups: 1234 holds the two view buttons and 4321 the four order buttons. The info
    // button is the only row that does not toggle when clicked.
    const ButtonRow buttonRows[] = {
        { &PluginEditor::bypassButton, "Bypass", "BYPASS      ALL", { 12, 356, 80, 30 }, true, 0, red },
        { &PluginEditor::itdIndividualizationButton, "Custom ITD", "CUSTOM      ITD", { 642, 69, 80, 30 }, true, 0, blue },
        { &PluginEditor::bypassIldButton, "Bypass ILD", "BYPASS      ILD", { 727, 159, 80, 30 }, true, 0, red },
        { &PluginEditor::bypassHrirButton, "Bypass HRIR", "BYPASS      HRIR", { 642, 104, 80, 30 }, true, 0, red },
        { &PluginEditor::bypassDistGainButton, "Bypass Dist Gain", "BYPASS DIST ATTENUATION", { 642, 214, 80, 30 }, true, 0, red },
        { &PluginEditor::bypassParallaxButton, "Bypass Parallax", "BYPASS    PARALLAX", { 642, 159, 80, 30 }, true, 0, red },
        { &PluginEditor::bypassReverbButton, "Bypass Reverb", "BYPASS    STUDIO", { 277, 356, 80, 30 }, true, 0, red },
        { &PluginEditor::reverbOnlyButton, "Reverb Only", "STUDIO    ONLY", { 277, 310, 80, 30 }, true, 0, red },
        { &PluginEditor::microOscillationsButton, "Micro Oscillations", "MICRO OSCILLATIONS", { 642, 259, 80, 30 }, true, 0, blue },
        { &PluginEditor::bypassInterpolationButton, "Bypass Interpolation", "NO     INTERP.", { 775, 10, 32, 20 }, true, 0, red },
        { &PluginEditor::infoButton, "Info", "INFO", { 727, 259, 80, 30 }, false, 0, red },
        { &PluginEditor::topViewButton, "setTopView", "Top", { 14, 240, 35, 22 }, true, 1234, radioGrey },
        { &PluginEditor::rearViewButton, "setRearView", "Rear", { 14, 264, 35, 22 }, true, 1234, radioGrey },
        { &PluginEditor::omniButton, "A", "OMNI", { 522, 320, 48, 28 }, true, 4321, radioGrey },
        { &PluginEditor::twoDButton, "B", "2D", { 573, 320, 48, 28 }, true, 4321, radioGrey },
        { &PluginEditor::threeDFirstOrderButton, "C", "3D 1ST", { 624, 320, 48, 28 }, true, 4321, radioGrey },
        { &PluginEditor::threeDSecondOrderButton, "D", "3D 2ND", { 675, 320, 48, 28 }, true, 4321, radioGrey },
    };

    // Joins each item's text and id as "text=id", so a wrong id or a wrong order shows up in one
    // string comparison; an empty box gives an empty array.
    juce::StringArray itemsOf (const juce::ComboBox& box)
    {
        juce::StringArray items;
        for (int i = 0; i < box.getNumItems(); ++i)
            items.add (box.getItemText (i) + "=" + juce::String (box.getItemId (i)));
        return items;
    }
}

// Every expectation here is taken at construction, without `deliverPending`, so the values are
// those the constructor set before any notification arrives.
TEST_F (EditorWindow, EveryControlIsBuiltAndPlacedAsItsTableSays)
{
    openEditor();
    EXPECT_EQ (editor->getBounds(), juce::Rectangle<int> (0, 0, 820, 400));
    EXPECT_FALSE (editor->isResizable());

    for (const auto& row : sliderRows)
    {
        // Dereferences the member pointer on this editor, giving a reference to the live slider.
        auto& s = (*editor).*row.slider;
        SCOPED_TRACE (row.text);
        EXPECT_EQ (s.getParentComponent(), editor.get());
        EXPECT_TRUE (s.isVisible());
        EXPECT_EQ (s.getName(), row.componentName);
        EXPECT_EQ (s.getSliderStyle(), row.style);
        EXPECT_DOUBLE_EQ (s.getMinimum(), row.minimum);
        EXPECT_DOUBLE_EQ (s.getMaximum(), row.maximum);
        EXPECT_DOUBLE_EQ (s.getInterval(), row.interval);
        EXPECT_DOUBLE_EQ (s.getSkewFactor(), row.skew);
        EXPECT_EQ (s.getTextBoxPosition(), row.box);
        EXPECT_EQ (s.getTextBoxWidth(), row.boxWidth);
        EXPECT_EQ (s.getTextBoxHeight(), row.boxHeight);
        EXPECT_FALSE (s.isTextBoxEditable());
        EXPECT_EQ (s.getBounds(), row.bounds);
        EXPECT_TRUE (s.isDoubleClickReturnEnabled());
        // The float default is widened to double, so the slider must hold the widened float and
        // not the decimal. For example, 0.3f becomes 0.30000001192..., not 0.3.
        EXPECT_EQ (s.getDoubleClickReturnValue(), (double) row.doubleClickValue);
        // Text at default parameters. For the crossfade knob this is the coarse 0.01 described at
        // its row.
        EXPECT_EQ (s.getTextFromValue (s.getValue()), juce::String (juce::CharPointer_UTF8 (row.text)));

        if (row.style == rotary)
        {
            const auto arc = s.getRotaryParameters();
            // Exact float equality, so the rotary parameters must hold these same float values and
            // not merely close ones.
            EXPECT_EQ (arc.startAngleRadians, 3.9269909858703613f);
            EXPECT_EQ (arc.endAngleRadians, 8.63938045501709f);
            EXPECT_TRUE (arc.stopAtEnd);
        }
    }

    auto& range = editor->distanceRangeSlider;
    EXPECT_EQ (range.getParentComponent(), editor.get());
    EXPECT_EQ (range.getName(), "minMaxDistValues");
    EXPECT_EQ (range.getSliderStyle(), juce::Slider::TwoValueVertical);
    EXPECT_DOUBLE_EQ (range.getInterval(), 0.001);
    EXPECT_DOUBLE_EQ (range.getSkewFactor(), 0.4);
    EXPECT_DOUBLE_EQ (range.getMinValue(), 0.1);   // on its 0.001 grid
    EXPECT_DOUBLE_EQ (range.getMaxValue(), 10.0);
    EXPECT_EQ (range.getTextBoxPosition(), below);
    EXPECT_EQ (range.getTextBoxWidth(), 70);
    EXPECT_FALSE (range.isTextBoxEditable());
    EXPECT_FALSE (range.isDoubleClickReturnEnabled());
    EXPECT_EQ (range.getBounds(), juce::Rectangle<int> (545, 32, 70, 260));
    // The two-value slider's text joins its minimum and maximum with ", ".
    EXPECT_EQ (range.getTextFromValue (range.getValue()), "0.1, 10");

    for (const auto& row : buttonRows)
    {
        auto& b = (*editor).*row.button;
        SCOPED_TRACE (row.componentName);
        EXPECT_EQ (b.getParentComponent(), editor.get());
        EXPECT_TRUE (b.isVisible());
        EXPECT_EQ (b.getName(), row.componentName);
        EXPECT_EQ (b.getButtonText(), row.text);
        EXPECT_EQ (b.getBounds(), row.bounds);
        EXPECT_EQ (b.getClickingTogglesState(), row.clickingToggles);
        EXPECT_EQ (b.getRadioGroupId(), row.radioGroup);
        EXPECT_EQ (b.findColour (juce::TextButton::buttonOnColourId).getARGB(), row.onColour);
    }

    EXPECT_EQ (editor->hrtfIdSelector.getBounds(), juce::Rectangle<int> (642, 35, 165, 24));
    EXPECT_EQ (editor->roomIdSelector.getBounds(), juce::Rectangle<int> (522, 365, 200, 24));
    EXPECT_EQ (editor->channelMappingSelector.getBounds(), juce::Rectangle<int> (12, 320, 128, 24));
    EXPECT_EQ (itemsOf (editor->hrtfIdSelector).joinIntoString (","), "kemar_normal_pinna=1,rigid_sphere_analytic=2");
    EXPECT_EQ (itemsOf (editor->roomIdSelector).joinIntoString (","), "room_booth=1,room_mixing_room=2,room_studio=3");
    EXPECT_EQ (itemsOf (editor->channelMappingSelector).joinIntoString (","), "Left=1,Right=2,Stereo Downmix=3");

    // All three selectors are unnamed, read-only and left-justified.
    for (auto* box : { &editor->hrtfIdSelector, &editor->roomIdSelector, &editor->channelMappingSelector })
    {
        EXPECT_EQ (box->getParentComponent(), editor.get());
        EXPECT_TRUE (box->getName().isEmpty());
        EXPECT_FALSE (box->isTextEditable());
        // Comparing the whole flag set means no vertical justification may be combined with
        // `left`.
        EXPECT_EQ (box->getJustificationType().getFlags(), juce::Justification::left);
    }

    // Defaults: the first HRTF file, the second room, the stereo downmix.
    EXPECT_EQ (editor->hrtfIdSelector.getText(), "kemar_normal_pinna");
    EXPECT_EQ (editor->roomIdSelector.getText(), "room_mixing_room");
    EXPECT_EQ (editor->channelMappingSelector.getText(), "Stereo Downmix");

    EXPECT_EQ (editor->mainDisplay->getParentComponent(), editor.get());
    EXPECT_EQ (editor->mainDisplay->getBounds(), juce::Rectangle<int> (60, 7, 287, 287));
    EXPECT_EQ (editor->clipLed->getParentComponent(), editor.get());
    EXPECT_EQ (editor->clipLed->getBounds(), juce::Rectangle<int> (109, 369, 20, 20));
    EXPECT_FALSE (editor->clipLed->isLit());

    // The help window is a desktop window of its own, built hidden.
    ASSERT_NE (editor->infoWindow, nullptr);
    // Having no parent means the help window sits on the desktop by itself rather than inside the
    // editor.
    EXPECT_EQ (editor->infoWindow->getParentComponent(), nullptr);
    EXPECT_FALSE (editor->infoWindow->isVisible());
    EXPECT_EQ (editor->infoWindow->getName(), "Zentrova Info");
    EXPECT_EQ (editor->infoWindow->getBackgroundColour().getARGB(), 0xff1f1f1fu);

    // Every child is one of the controls above: nothing for "Bypass ITD", "Bypass Doppler" or
    // "Bypass Air Absorption".
    EXPECT_EQ (editor->getNumChildComponents(), (int) std::size (sliderRows) + 1 + (int) std::size (buttonRows) + 3 + 2);
}

// Each case sets the parameters the way a host does and then opens a new editor, because
// `openEditor` first destroys the previous one. The controls must therefore read their state from
// the parameters at construction.
TEST_F (EditorWindow, StartingStatesFollowTheParameters)
{
    struct Case
    {
        bool itdOn;
        int view, order;
    };

    for (const auto& c : { Case { false, 0, 1 }, Case { true, 1, 2 }, Case { false, 1, 0 }, Case { true, 0, 3 } })
    {
        // A normalised 1 or 0 turns individualised ITD on or off.
        hostSets (*processor->getItdIndividualizationParam(), c.itdOn ? 1.0f : 0.0f);
        // `hostSetsInt` divides by at least 1, so a parameter whose range holds only one value
        // cannot cause a division by zero.
        hostSetsInt (*processor->getViewIdParam(), c.view);
        hostSetsInt (*processor->getReverbOrderParam(), c.order);
        openEditor();

        SCOPED_TRACE (juce::String (c.view) + " " + juce::String (c.order));
        EXPECT_EQ (editor->itdIndividualizationButton.getToggleState(), c.itdOn);
        // The head-circumference knob is enabled exactly when ITD individualisation is on; the
        // crossfade knob stays enabled in every case.
        EXPECT_EQ (editor->headCircumKnob.isEnabled(), c.itdOn);
        EXPECT_TRUE (editor->irCrossfadeDurationKnob.isEnabled());
        EXPECT_EQ (editor->topViewButton.getToggleState(), c.view == 0);
        EXPECT_EQ (editor->rearViewButton.getToggleState(), c.view == 1);

        const juce::Button* orders[] = { &editor->omniButton, &editor->twoDButton, &editor->threeDFirstOrderButton,
                                         &editor->threeDSecondOrderButton };
        // Exactly one order button is on: the one whose index equals the order parameter.
        for (int k = 0; k < 4; ++k)
            EXPECT_EQ (orders[k]->getToggleState(), k == c.order) << k;
    }
}

// Clicks go through the message loop, so each one is fully handled before the checks that follow
// it.
TEST_F (EditorWindow, InfoButtonShowsAndHidesTheHelpWindowAndNeverStaysOn)
{
    openEditor();
    deliverPending();
    // The recorder is attached after the pending notifications are delivered, so only what the
    // clicks send to the host gets counted.
    HostRecorder host (*processor);

    click (editor->infoButton);
    EXPECT_TRUE (editor->infoWindow->isVisible());
    // The info button does not toggle on click, so it stays off while the help window is shown.
    EXPECT_FALSE (editor->infoButton.getToggleState());

    click (editor->infoButton);
    EXPECT_FALSE (editor->infoWindow->isVisible());
    EXPECT_FALSE (editor->infoButton.getToggleState());
    // Showing and hiding the help window changes no parameter.
    EXPECT_TRUE (host.changes.empty());
}

// Opening writes back what the default-then-silent setValue of construction left pending: the
// five controls whose default moved them from their starting value take their own grid value.
TEST_F (EditorWindow, PendingNotificationsPutFiveParametersOnTheirControlsGrid)
{
    struct Case
    {
        AudioParameterFloat2* param;
        float set, afterOpening;
    };

    // `afterOpening` equals `set` exactly for the three rows that get no notification; the loop at
    // 846 derives the expected change count from that equality.
    const Case cases[] = {
        { processor->getWetParam(), 33.33f, 33.3f },
        { processor->getDistGainExponentParam(), 1.27f, 1.3f },
        { processor->getHeadCircumParam(), 575.04f, 575.0f },
        { processor->getDistanceParam(), 0.3456f, 0.3f },   // step 0.1 when placed, 0.001 afterwards
        { processor->getZoomParam(), 5.55f, 5.6f },         // 52.5 steps above 0.3: halves go up
        // No notification: their defaults equal the slider's starting value.
        { processor->getGainParam(), 1.23f, 1.23f },
        { processor->getAzimuthParam(), 12.34f, 12.34f },
        { processor->getReverbGainLowParam(), -3.33f, -3.33f },
    };

    std::vector<float> before;
    for (const auto& c : cases)
    {
        // The value is stored after the round trip through normalisation, which may differ
        // slightly from `set`. Later checks therefore compare against `before` and not against
        // `set`.
        hostSetsPlain (*c.param, c.set);
        before.push_back (c.param->getPlainValue());
    }

    HostRecorder host (*processor);
    openEditor();

    // Opening alone changes nothing, because the write-back waits in the message queue.
    for (size_t i = 0; i < std::size (cases); ++i)
        EXPECT_EQ (cases[i].param->getPlainValue(), before[i]) << cases[i].param->getName (20) << " before delivery";

    // Runs the message loop for 30 ms, which delivers the notifications queued during
    // construction.
    deliverPending();

    for (size_t i = 0; i < std::size (cases); ++i)
    {
        const auto& c = cases[i];
        SCOPED_TRACE (c.param->getName (20));
        // For example, wet is set to 33.33 and lands on 33.3, so one host change is expected. Gain
        // stays at 1.23, so none is expected.
        const auto notified = c.set != c.afterOpening;
        EXPECT_EQ (host.changesOf (*c.param), notified ? 1 : 0);

        // Grid values such as 33.3 are not exact in float, hence the 1e-4 tolerance.
        if (notified)
            EXPECT_NEAR (c.param->getPlainValue(), c.afterOpening, 1.0e-4f);
        else
            EXPECT_EQ (c.param->getPlainValue(), before[i]);
    }

    // The display had its first refresh from the "Distance" and "Zoom" notifications.
    EXPECT_NEAR (editor->mainDisplay->getDisplayedPosition().distance, 0.3, 1.0e-6);

    // The selectors' notifications find nothing to change.
    for (auto* param : { (juce::AudioProcessorParameter*) processor->getHrtfIdParam(),
                         (juce::AudioProcessorParameter*) processor->getRoomIdParam(),
                         (juce::AudioProcessorParameter*) processor->getChannelMappingParam() })
        EXPECT_EQ (host.changesOf (*param), 0);
}

// After delivery the knob still shows the value placed while its step was 0.1, even though the
// parameter holds 0.05.
TEST_F (EditorWindow, CrossfadeKnobShowsItsCoarseValueUntilTheFirstTick)
{
    openEditor();
    deliverPending();
    auto& knob = editor->irCrossfadeDurationKnob;
    // The parameter keeps 0.05; only the knob is on the coarse grid.
    EXPECT_NEAR (knob.getValue(), 0.01, 1.0e-8);
    EXPECT_NEAR (processor->getIrCrossfadeDurationParam()->getPlainValue(), 0.05f, 1.0e-7f);

    // A tick reads the parameter again under the knob's final 0.01 step, so 0.05 is shown as it
    // is.
    tick();
    EXPECT_NEAR (knob.getValue(), 0.05, 1.0e-8);
    EXPECT_EQ (knob.getTextFromValue (knob.getValue()), "0.05");
}

// Builds the editor directly instead of through `openEditor`, so its timer is left running.
TEST_F (EditorWindow, RefreshTimerRunsEveryHundredMillisecondsFromConstruction)
{
    // The timer's own period; ticks themselves are driven by hand in these tests.
    auto opened = std::unique_ptr<PluginEditor> (dynamic_cast<PluginEditor*> (processor->createEditor()));
    EXPECT_TRUE (opened->isTimerRunning());
    EXPECT_EQ (opened->getTimerInterval(), 100);

    // A tick does come by itself: a clip is shown without a hand-driven tick.
    processor->clipFlag = true;
    // Polls at most 100 times for 20 ms each, about two seconds in all, and stops as soon as the
    // timer's own tick has lit the LED.
    for (int i = 0; i < 100 && ! opened->clipLed->isLit(); ++i)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);
    EXPECT_TRUE (opened->clipLed->isLit());
}
