/*
 * Drives the opened editor as a host and a user would: host parameter sets followed by timer
 * ticks, and clicks or value changes on its controls. Each test checks parameter values, toggle
 * states, what HostRecorder sees written back to the host, and how often the renderer, the room
 * reverb and the decoder apply updates. Those counts pin down how many times each handler runs per
 * action. Some controls follow host values and others keep their own state.
 */
#include "EditorWindowFixture.h"

/** The editor open over a prepared processor, its pending notifications delivered: what the
    user and the host do from here on. */
class EditorBehaviour : public EditorWindow
{
protected:
    // The processor is prepared before the editor opens. The notifications queued while it opens
    // are delivered here, so each test starts from a quiet editor.
    void SetUp() override
    {
        EditorWindow::SetUp();
        prepare();
        openEditor();
        deliverPending();
    }
};

TEST_F (EditorBehaviour, HostSwitchChangesActOnceAtTheSetAndOnlyShowOnTheirToggles)
{
    struct Case
    {
        SwitchParameter* param;
        juce::Button* button;
        float hostValue;
        bool on;
    };

    const Case cases[] = {
        { processor->getBypassHrirParam(), &editor->bypassHrirButton, 0.7f, true },
        { processor->getBypassHrirParam(), &editor->bypassHrirButton, 0.2f, false },
        { processor->getBypassParallaxParam(), &editor->bypassParallaxButton, 0.5f, true },
        { processor->getItdIndividualizationParam(), &editor->itdIndividualizationButton, 1.0f, true },
    };

    auto& renderer = processor->renderer;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.param->getName (30) + " " + juce::String (c.hostValue));
        // A new recorder for each case counts only what that case writes back.
        HostRecorder host (*processor);
        const auto updates = renderer.getAppliedUpdateCount();

        hostSets (*c.param, c.hostValue);
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (c.param)->getValue(), c.on ? 1.0f : 0.0f);
        EXPECT_EQ (renderer.getAppliedUpdateCount(), updates + 1);   // before any tick

        // Two ticks: the second shows that the timer does not apply the same change again.
        tick();
        tick();
        EXPECT_EQ (c.button->getToggleState(), c.on);
        EXPECT_EQ (renderer.getAppliedUpdateCount(), updates + 1);   // not handled again
        EXPECT_EQ (host.changesOf (*c.param), 0);                    // nothing written back
    }
}

TEST_F (EditorBehaviour, HostSwitchOfCustomItdEnablesTheHeadCircumferenceKnob)
{
    EXPECT_FALSE (editor->headCircumKnob.isEnabled());
    // Switching the custom ITD model on from the host must request exactly one filter build. The
    // knob is enabled only once a tick has run.
    const auto builds = processor->decoder.getFilterBuildRequestCount();
    hostSets (*processor->getItdIndividualizationParam(), 1.0f);
    EXPECT_TRUE (processor->renderer.useItdModel.load());
    tick();
    EXPECT_TRUE (editor->headCircumKnob.isEnabled());
    EXPECT_EQ (processor->decoder.getFilterBuildRequestCount(), builds + 1);
}

TEST_F (EditorBehaviour, VerticalSlidersIgnoreChangesBelowTheirStepWhileKnobsFollowEveryChange)
{
    auto& azimuth = *processor->getAzimuthParam();
    const auto shownAzimuth = editor->azimuthSlider.getValue();
    const auto displayed = editor->mainDisplay->getDisplayedPosition().azimuth;

    // 0.05 above the shown value is below the slider's step, so neither the slider nor the display
    // moves. A change to 30 moves both, the display in radians.
    hostSetsPlain (azimuth, (float) shownAzimuth + 0.05f);
    tick();
    EXPECT_EQ (editor->azimuthSlider.getValue(), shownAzimuth);
    EXPECT_EQ (editor->mainDisplay->getDisplayedPosition().azimuth, displayed);   // no refresh either

    hostSetsPlain (azimuth, 30.0f);
    tick();
    EXPECT_NEAR (editor->azimuthSlider.getValue(), 30.0, 1.0e-9);
    EXPECT_NEAR (editor->mainDisplay->getDisplayedPosition().azimuth, juce::degreesToRadians (30.0), 1.0e-6);

    auto& distance = *processor->getDistanceParam();
    hostSetsPlain (distance, 0.3005f);   // the distance slider's step is 0.001
    tick();
    EXPECT_NEAR (editor->distanceSlider.getValue(), 0.3, 1.0e-6);
    hostSetsPlain (distance, 2.5f);
    tick();
    EXPECT_NEAR (editor->distanceSlider.getValue(), 2.5, 1.0e-6);

    // A knob is set again whenever it differs at all: it shows the nearest point of its grid.
    const struct { float gain; double shown; } knobCases[] = { { 1.2f, 1.2 }, { 1.26f, 1.3 }, { 1.24f, 1.2 }, { -7.0f, -7.0 } };
    for (const auto& c : knobCases)
    {
        hostSetsPlain (*processor->getGainParam(), c.gain);
        tick();
        EXPECT_NEAR (editor->gainKnob.getValue(), c.shown, 1.0e-6) << c.gain;
    }
}

TEST_F (EditorBehaviour, SelectorsAndRangeSliderFollowTheHostButChannelMappingAndRadioButtonsDoNot)
{
    hostSetsInt (*processor->getHrtfIdParam(), 2);
    hostSetsInt (*processor->getRoomIdParam(), 3);
    hostSetsInt (*processor->getChannelMappingParam(), 1);
    hostSetsInt (*processor->getViewIdParam(), 1);
    hostSetsInt (*processor->getReverbOrderParam(), 3);
    hostSetsPlain (*processor->getMinDistanceParam(), 0.5f);
    hostSetsPlain (*processor->getMaxDistanceParam(), 4.0f);
    tick();
    deliverPending();

    EXPECT_EQ (editor->hrtfIdSelector.getText(), "rigid_sphere_analytic");
    EXPECT_EQ (editor->roomIdSelector.getText(), "room_studio");
    EXPECT_EQ (editor->distanceRangeSlider.getTextFromValue (0.0), "0.5, 4");

    // The host set mapping 1, view 1 and reverb order 3. Yet the selector keeps id 3, and the
    // top-view and 2D buttons stay on.
    EXPECT_EQ (editor->channelMappingSelector.getSelectedId(), 3);
    EXPECT_TRUE (editor->topViewButton.getToggleState());
    EXPECT_FALSE (editor->rearViewButton.getToggleState());
    EXPECT_TRUE (editor->twoDButton.getToggleState());
    EXPECT_FALSE (editor->threeDSecondOrderButton.getToggleState());

    // The values the host set stay as they were.
    EXPECT_EQ (processor->getChannelMappingParam()->getPlainValue(), 1);
    EXPECT_EQ (processor->getHrtfIdParam()->getPlainValue(), 2);
    EXPECT_NEAR (processor->getMaxDistanceParam()->getPlainValue(), 4.0f, 1.0e-6f);
}

TEST_F (EditorBehaviour, HostReverbOrderReachesTheEngineOnceThroughTheTimer)
{
    auto& room = processor->roomReverb;
    // A first tick hands over whatever the editor still has pending, so before counts only what
    // follows.
    tick();
    const auto before = room.getAppliedUpdateCount();

    hostSetsInt (*processor->getReverbOrderParam(), 3);   // its own handler: one update
    EXPECT_EQ (room.getAppliedUpdateCount(), before + 1);
    tick();                                              // the editor's hand-over: one more
    EXPECT_EQ (room.getAppliedUpdateCount(), before + 2);
    tick();
    EXPECT_EQ (room.getAppliedUpdateCount(), before + 2);
    EXPECT_EQ (room.numChannels.load(), 9);
}

TEST_F (EditorBehaviour, WithMicroOscillationsOnEveryTickRefreshesTheDisplay)
{
    hostSetsPlain (*processor->getAzimuthParam(), 0.04f);   // below the slider's step: no refresh
    tick();
    EXPECT_NE (editor->mainDisplay->getDisplayedPosition().azimuth, processor->getSourcePosition().azimuth);

    // With micro oscillations on, each tick refreshes the display. The changes 0.08 and 0.02
    // differ by less than the slider step and still reach it.
    click (editor->microOscillationsButton);
    for (const float azimuth : { 0.08f, 0.02f })
    {
        hostSetsPlain (*processor->getAzimuthParam(), azimuth);
        tick();
        EXPECT_EQ (editor->mainDisplay->getDisplayedPosition().azimuth, processor->getSourcePosition().azimuth);
    }
}

TEST_F (EditorBehaviour, ClipIndicatorLightsAtATickAndOnlyAClickPutsItOut)
{
    tick();
    EXPECT_FALSE (editor->clipLed->isLit());

    processor->clipFlag = true;
    tick();
    EXPECT_TRUE (editor->clipLed->isLit());
    EXPECT_TRUE (processor->clipFlag.load());   // the timer never clears it

    editor->clipLed->setLit (false);   // what a click on it does
    EXPECT_FALSE (processor->clipFlag.load());
    // The flag was cleared by setLit(false), so the next tick has nothing to light the indicator
    // again.
    tick();
    EXPECT_FALSE (editor->clipLed->isLit());
}

//==============================================================================
TEST_F (EditorBehaviour, BypassReverbAndReverbOnlyAreNeverOnTogetherAfterAClick)
{
    struct Case
    {
        juce::Button* onBefore;
        SwitchParameter* onBeforeParam;
        juce::Button* clicked;
        SwitchParameter* clickedParam;
    };

    // Each case turns one button on, then clicks the other. The first must go off, and the host
    // must see 0 for it and 1 for the clicked one.
    const Case cases[] = {
        { &editor->reverbOnlyButton, processor->getReverbOnlyParam(), &editor->bypassReverbButton, processor->getBypassReverbParam() },
        { &editor->bypassReverbButton, processor->getBypassReverbParam(), &editor->reverbOnlyButton, processor->getReverbOnlyParam() },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.clicked->getName());
        // Both are set off with synchronous notifications, so each case starts from the same
        // state.
        editor->bypassReverbButton.setToggleState (false, juce::sendNotificationSync);
        editor->reverbOnlyButton.setToggleState (false, juce::sendNotificationSync);
        click (*c.onBefore);
        ASSERT_TRUE (c.onBeforeParam->get());

        HostRecorder host (*processor);
        click (*c.clicked);
        EXPECT_TRUE (c.clicked->getToggleState());
        EXPECT_TRUE (c.clickedParam->get());
        EXPECT_FALSE (c.onBefore->getToggleState());
        EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (c.onBeforeParam)->getValue(), 0.0f);
        EXPECT_EQ (host.lastValueOf (*c.onBeforeParam), 0.0f);
        EXPECT_EQ (host.lastValueOf (*c.clickedParam), 1.0f);
    }
}

TEST_F (EditorBehaviour, ReverbOrderClickRunsItsHandlerTwiceAndSelectsTheOrder)
{
    // A room load that ends during a click would add an update of its own.
    auto& room = processor->roomReverb;
    // At most 2000 deliveries, so a load that never settles ends the loop instead of holding the
    // test.
    for (int i = 0; i < 2000 && processor->isBackgroundWorkPending(); ++i)
        deliverPending();

    const auto before = room.getAppliedUpdateCount();
    HostRecorder host (*processor);

    click (editor->threeDSecondOrderButton);
    // One click applies two room updates but writes the parameter to the host only once.
    EXPECT_EQ (room.getAppliedUpdateCount(), before + 2);
    EXPECT_EQ (processor->getReverbOrderParam()->getPlainValue(), 3);
    EXPECT_EQ (room.numChannels.load(), 9);
    EXPECT_EQ (host.changesOf (*processor->getReverbOrderParam()), 1);
    EXPECT_FALSE (editor->twoDButton.getToggleState());

    // Again on the button that is on: it stays on and the handler runs twice more.
    click (editor->threeDSecondOrderButton);
    EXPECT_TRUE (editor->threeDSecondOrderButton.getToggleState());
    EXPECT_EQ (room.getAppliedUpdateCount(), before + 4);
}

TEST_F (EditorBehaviour, ViewButtonsSetTheViewAndAlwaysRefreshTheDisplay)
{
    auto& view = *processor->getViewIdParam();
    hostSetsPlain (*processor->getAzimuthParam(), 45.0f);   // not yet on the display

    HostRecorder host (*processor);
    // Clicking the view already selected writes nothing to the host. It still refreshes the
    // display to the 45 degrees the host set earlier without a tick.
    click (editor->topViewButton);   // the view already selected
    EXPECT_EQ (view.getPlainValue(), 0);
    EXPECT_EQ (host.changesOf (view), 0);
    EXPECT_NEAR (editor->mainDisplay->getDisplayedPosition().azimuth, juce::degreesToRadians (45.0), 1.0e-6);

    click (editor->rearViewButton);
    EXPECT_EQ (view.getPlainValue(), 1);
    EXPECT_EQ (host.changesOf (view), 1);
    EXPECT_FALSE (editor->topViewButton.getToggleState());
}

TEST_F (EditorBehaviour, KnobTurnRunsTheFloatHandlerTwiceAndASliderMoveOnce)
{
    // With the custom ITD model on, each head-circumference handler forces one renderer update.
    click (editor->itdIndividualizationButton);
    ASSERT_TRUE (editor->headCircumKnob.isEnabled());
    auto& renderer = processor->renderer;

    auto before = renderer.getAppliedUpdateCount();
    HostRecorder host (*processor);
    // One knob change applies two renderer updates while the host sees a single change, so the
    // float handler runs twice.
    editor->headCircumKnob.setValue (600.0, juce::sendNotificationSync);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 2);
    EXPECT_EQ (processor->getHeadCircumParam()->getPlainValue(), 600.0f);
    EXPECT_EQ (host.changesOf (*processor->getHeadCircumParam()), 1);

    before = renderer.getAppliedUpdateCount();
    // A slider move applies a single update and refreshes the display at once.
    editor->azimuthSlider.setValue (60.0, juce::sendNotificationSync);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 1);
    EXPECT_EQ (processor->getAzimuthParam()->getPlainValue(), 60.0f);
    EXPECT_NEAR (editor->mainDisplay->getDisplayedPosition().azimuth, juce::degreesToRadians (60.0), 1.0e-6);
}

TEST_F (EditorBehaviour, RangeSliderWritesBothLimits)
{
    HostRecorder host (*processor);
    // A single call with synchronous notification writes each limit once.
    editor->distanceRangeSlider.setMinAndMaxValues (0.25, 3.5, juce::sendNotificationSync);
    EXPECT_NEAR (processor->getMinDistanceParam()->getPlainValue(), 0.25f, 1.0e-6f);
    EXPECT_NEAR (processor->getMaxDistanceParam()->getPlainValue(), 3.5f, 1.0e-6f);
    EXPECT_EQ (host.changesOf (*processor->getMinDistanceParam()), 1);
    EXPECT_EQ (host.changesOf (*processor->getMaxDistanceParam()), 1);
}

TEST_F (EditorBehaviour, DragsOfSlidersAndKnobsAreOneGestureEachAndTheRangeSliderSendsNone)
{
    HostRecorder host (*processor);
    // Gestures are recorded as parameter index plus one, positive for a start and negative for an
    // end, as the expected list reads. The plus one lets index 0 carry a sign.
    const auto azimuth = processor->getAzimuthParam()->getParameterIndex() + 1;
    const auto wet = processor->getWetParam()->getParameterIndex() + 1;

    for (auto* slider : { &editor->azimuthSlider, (juce::Slider*) &editor->wetKnob, (juce::Slider*) &editor->distanceRangeSlider })
    {
        editor->sliderDragStarted (slider);
        editor->sliderDragEnded (slider);
    }

    // The range slider's drag adds no gesture, so only four entries appear.
    EXPECT_EQ (host.gestures, (std::vector<int> { azimuth, -azimuth, wet, -wet }));
}

TEST_F (EditorBehaviour, SelectorPickSetsItsParameter)
{
    // Here item id 2 sets the hrtf parameter to 2, and id 1 sets the mapping parameter to 1.
    editor->hrtfIdSelector.setSelectedId (2, juce::sendNotificationSync);
    EXPECT_EQ (processor->getHrtfIdParam()->getPlainValue(), 2);
    editor->channelMappingSelector.setSelectedId (1, juce::sendNotificationSync);
    EXPECT_EQ (processor->getChannelMappingParam()->getPlainValue(), 1);
}

TEST (SelectorNames, AreTheFileNamesWithoutFolderAndExtension)
{
    const auto root = juce::File::getSpecialLocation (juce::File::tempDirectory);
    // Only the folder and the last extension are dropped: "a.b.sofa" gives "a.b". A name that is
    // only ".sofa" stays whole, and a file with no extension keeps its name.
    const std::pair<juce::File, const char*> cases[] = {
        { root.getChildFile ("sets/subject.sofa"), "subject" },
        { root.getChildFile ("a.b.sofa"), "a.b" },
        { root.getChildFile ("folder.d/noextension"), "noextension" },
        { root.getChildFile (".sofa"), ".sofa" },
    };

    juce::Array<juce::File> files;
    for (const auto& c : cases)
        files.add (c.first);

    juce::ComboBox box;
    PluginEditor::fillComboWithFileNames (files, box);
    ASSERT_EQ (box.getNumItems(), (int) std::size (cases));

    for (int i = 0; i < box.getNumItems(); ++i)
    {
        EXPECT_EQ (box.getItemText (i), cases[i].second);
        // Ids run from 1 in the order of the files.
        EXPECT_EQ (box.getItemId (i), i + 1);
    }
}
