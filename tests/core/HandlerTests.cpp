#include <cmath>

#include <thread>

#include "ProcessorFixture.h"
#include "core/Decibels.h"

class Handlers : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        ProcessorFixture::SetUp();
        prepare();
    }

};

TEST_F (Handlers, ReverbOrderSetsChannelCountsAndForcesARoomUpdate)
{
    const int expected[] = { 1, 3, 4, 9 };

    for (int order = 0; order < 4; ++order)
    {
        setInt ("I0", order);
        EXPECT_EQ (processor->roomReverb.numChannels.load(), expected[order]);
        EXPECT_EQ (processor->decoder.numChannels.load(), expected[order]);
    }

    const auto before = processor->roomReverb.getAppliedUpdateCount();
    setInt ("I0", 3);   // unchanged
    EXPECT_EQ (processor->roomReverb.getAppliedUpdateCount(), before + 1);
}

TEST_F (Handlers, SelectorsOutsideTheirListsSelectNoFile)
{
    processor->renderer.setHrtfFile (juce::File ("/nowhere/a.sofa"));
    processor->decoder.setHrtfFile (juce::File ("/nowhere/a.sofa"));
    processor->roomReverb.setRoomFile (juce::File ("/nowhere/room_a.sofa"));

    // The test executable has no resource folder, so every index lies outside its list.
    setInt ("I2", 3);
    setInt ("I3", 1);

    EXPECT_EQ (processor->renderer.getHrtfPath(), juce::File());
    EXPECT_EQ (processor->decoder.getHrtfPath(), juce::File());
    EXPECT_EQ (processor->roomReverb.getRoomPath(), juce::File());
    EXPECT_TRUE (processor->getSelectedHrtfPath().isEmpty());
}

TEST_F (Handlers, BypassIldReleasedResendsThePosition)
{
    auto& ild = processor->ildModel;
    const auto before = ild.getUpdateCount();

    setSwitch ("B1", true);
    EXPECT_EQ (ild.getUpdateCount(), before);

    setPlain ("F8", 45.0f);   // moves while bypassed: the model hears nothing
    EXPECT_EQ (ild.getUpdateCount(), before);

    setSwitch ("B1", false);
    EXPECT_EQ (ild.getUpdateCount(), before + 1);
    EXPECT_DOUBLE_EQ (ild.getLookupPosition().azimuth, processor->getSourcePosition().azimuth);
}

TEST_F (Handlers, SwitchesActWhenTheyTurnOnOrOffOnly)
{
    // A host may send a switch's value again with every block: only a change reaches the
    // handler, and then the renderer is forced once.
    auto& renderer = processor->renderer;
    EXPECT_FALSE (renderer.bypassHrir.load());   // the parameter's value reached the renderer
    EXPECT_TRUE (renderer.parallaxEnabled.load());

    const auto before = renderer.getAppliedUpdateCount();
    setSwitch ("B4", false);
    setSwitch ("B5", false);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before);

    setSwitch ("B4", true);
    EXPECT_TRUE (renderer.bypassHrir.load());
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 1);
    setSwitch ("B4", true);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 1);

    setSwitch ("B5", true);
    EXPECT_FALSE (renderer.parallaxEnabled.load());
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 2);

    // "Bypass ITD" has no control in the editor: the host's change is its only way in.
    param ("B2").setValue (0.7f);
    EXPECT_TRUE (renderer.bypassItd.load());
    EXPECT_EQ (renderer.getAppliedUpdateCount(), before + 3);
}

TEST_F (Handlers, HeadCircumferenceWaitsForTheModelToBeSwitchedOn)
{
    auto& renderer = processor->renderer;
    auto& decoder = processor->decoder;
    const auto updates = renderer.getAppliedUpdateCount();
    const auto builds = decoder.getFilterBuildRequestCount();

    setPlain ("F6", 600.0f);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), updates);
    EXPECT_EQ (decoder.getFilterBuildRequestCount(), builds);

    setSwitch ("B8", true);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), updates + 1);
    EXPECT_EQ (decoder.getFilterBuildRequestCount(), builds + 1);

    // With the model in use every set forces the renderer; only a change rebuilds the decoder.
    setPlain ("F6", 600.0f);
    EXPECT_EQ (renderer.getAppliedUpdateCount(), updates + 2);
    EXPECT_EQ (decoder.getFilterBuildRequestCount(), builds + 1);
    setPlain ("F6", 610.0f);
    EXPECT_EQ (decoder.getFilterBuildRequestCount(), builds + 2);
}

TEST_F (Handlers, CrossfadeDurationReachesEveryConvolutionOwner)
{
    setPlain ("F13", 0.2f);
    const auto seconds = (double) dynamic_cast<AudioParameterFloat2&> (param ("F13")).getPlainValue();

    EXPECT_EQ (processor->renderer.getCrossfadeDuration(), seconds);
    EXPECT_EQ (processor->decoder.getCrossfadeDuration(), seconds);
    EXPECT_EQ (processor->roomReverb.getCrossfadeDuration(), seconds);
}

TEST_F (Handlers, EqualiserGainsFollowTheirDecibels)
{
    setPlain ("F51", -6.0f);
    setPlain ("F52", 3.0f);
    setPlain ("F53", -40.0f);

    EXPECT_EQ (processor->equaliser.lowGain.load(), decibelsToGain (-6.0f));
    EXPECT_EQ (processor->equaliser.medGain.load(), decibelsToGain (3.0f));
    EXPECT_EQ (processor->equaliser.highGain.load(), decibelsToGain (-40.0f));
}

TEST_F (Handlers, DisplayAndMixParametersLeaveTheEngineAlone)
{
    auto snapshot = [this]
    {
        return std::make_tuple (processor->renderer.getAppliedUpdateCount(),
                                processor->roomReverb.getAppliedUpdateCount(),
                                processor->ildModel.getUpdateCount(),
                                processor->decoder.getFilterBuildRequestCount(),
                                processor->equaliser.lowGain.load());
    };

    const auto before = snapshot();

    for (auto* id : { "F10", "F2", "F4", "F5", "F3", "F11", "F12" })
        param (id).setValue (0.9f);

    EXPECT_EQ (snapshot(), before);
}

TEST_F (Handlers, PositionParametersReachTheEngine)
{
    setPlain ("F8", 30.0f);
    setPlain ("F7", -20.0f);
    setPlain ("F9", 2.0f);

    const auto expected = processor->getSourcePosition();

    for (const auto& p : { processor->renderer.getPosition(), processor->roomReverb.getPosition() })
    {
        EXPECT_DOUBLE_EQ (p.azimuth, expected.azimuth);
        EXPECT_DOUBLE_EQ (p.elevation, expected.elevation);
        EXPECT_DOUBLE_EQ (p.distance, expected.distance);
    }

    // The level filters look up the lateral angle, at elevation 0.
    const auto ild = processor->ildModel.getLookupPosition();
    EXPECT_NEAR (ild.azimuth, expected.azimuth * std::cos (expected.elevation), 1.0e-6);
    EXPECT_EQ (ild.elevation, 0.0);
    EXPECT_DOUBLE_EQ (ild.distance, expected.distance);
}

TEST_F (Handlers, AudioThreadChangesArriveOnTheMessageThreadInOrder)
{
    // The first block marks its thread as an audio thread; changes that come with later blocks
    // are handed over instead of being applied there.
    std::thread audio ([this]
    {
        auto block = constantBlock (0.1f, 0.1f);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);

        setInt ("I0", 0);
        setPlain ("F8", 90.0f);
        setInt ("I0", 2);
    });
    audio.join();

    EXPECT_EQ (processor->roomReverb.numChannels.load(), 3);   // still the value from preparing: order 1
    EXPECT_DOUBLE_EQ (processor->renderer.getPosition().azimuth, 0.0);

    // (Preparing also queued a position re-send of its own, so wait for the channel count.)
    ASSERT_TRUE (runMessageLoopUntil ([this] { return processor->roomReverb.numChannels.load() != 3; }));

    EXPECT_EQ (processor->roomReverb.numChannels.load(), 4);   // order 2, the last one handed over
    EXPECT_EQ (processor->decoder.numChannels.load(), 4);
    EXPECT_DOUBLE_EQ (processor->renderer.getPosition().azimuth, 1.5707963705062866);
}

TEST_F (Handlers, BypassInterpolationReachesThreeDataSets)
{
    setSwitch ("B10", true);

    EXPECT_TRUE (processor->renderer.sofaHandler.interpolationOff.load());
    EXPECT_TRUE (processor->renderer.itdModel.sofaHandler.interpolationOff.load());
    EXPECT_TRUE (processor->ildModel.sofaHandler.interpolationOff.load());

    // The room and the decoder always interpolate.
    EXPECT_FALSE (processor->roomReverb.sofaHandler.interpolationOff.load());
    EXPECT_FALSE (processor->decoder.sofaHandler.interpolationOff.load());
    EXPECT_FALSE (processor->decoder.itdModel.sofaHandler.interpolationOff.load());
}

TEST (HandlersInVst3, AutomationBeforeAThreadsFirstBlockIsHandedOver)
{
    // A VST3 host applies a block's automation on the audio thread before the block itself.
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_VST3);
    PluginProcessor processor;
    juce::AudioProcessor::setTypeOfNextNewPlugin (juce::AudioProcessor::wrapperType_Undefined);
    processor.prepareToPlay (48000.0, 64);

    auto* order = processor.getReverbOrderParam();
    auto* itd = processor.getItdIndividualizationParam();
    std::thread audio ([order, itd]
    {
        order->setValue (0.0f);
        itd->setValue (0.7f);   // between the steps: kept as 1, and the host told so later
    });
    audio.join();
    EXPECT_EQ (static_cast<juce::AudioProcessorParameter*> (itd)->getValue(), 1.0f);

    EXPECT_EQ (processor.roomReverb.numChannels.load(), 3);
    EXPECT_FALSE (processor.renderer.useItdModel.load());
    EXPECT_TRUE (ProcessorFixture::runMessageLoopUntil ([&] { return processor.roomReverb.numChannels.load() == 1; }));
    EXPECT_TRUE (ProcessorFixture::runMessageLoopUntil ([&] { return processor.renderer.useItdModel.load(); }));
    EXPECT_TRUE (processor.decoder.useItdModel.load());
}

TEST_F (Handlers, PreparingOnAnAudioThreadRunsEveryHandlerFirst)
{
    // Some hosts prepare again from their audio thread; the engine must still see every
    // parameter before it is prepared, not some time later.
    std::thread audio ([this]
    {
        auto block = constantBlock (0.1f, 0.1f);
        juce::MidiBuffer midi;
        processor->processBlock (block, midi);

        dynamic_cast<CustomAudioParamInt&> (param ("I0")).setValue (0.0f);   // handed over
        processor->prepareToPlay (rate, blockSize);                          // runs it here
    });
    audio.join();

    EXPECT_EQ (processor->roomReverb.numChannels.load(), 1);
}

TEST_F (Handlers, ApplyingAllParametersRunsEachHandlerOnce)
{
    // Of all handlers, only "Bypass HRIR" forces the renderer and only "Reverb Order" forces
    // the room on every run; each may show up exactly once.
    const auto rendererBefore = processor->renderer.getAppliedUpdateCount();
    const auto roomBefore = processor->roomReverb.getAppliedUpdateCount();
    const auto buildsBefore = processor->decoder.getFilterBuildRequestCount();

    processor->applyAllParameters();

    EXPECT_EQ (processor->renderer.getAppliedUpdateCount(), rendererBefore + 1);
    EXPECT_EQ (processor->roomReverb.getAppliedUpdateCount(), roomBefore + 1);
    EXPECT_EQ (processor->decoder.getFilterBuildRequestCount(), buildsBefore);
}
