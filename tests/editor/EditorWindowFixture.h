#pragma once

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "editor/InfoDocumentWindow.h"
#include "editor/LedComponent.h"
#include "editor/MainDisplay.h"
#include "editor/PluginEditor.h"

/** A processor over a resource folder of our own (links to the shipped files, beside the test
    executable, so that a test can change the lists) and its editor. The editor's timer is stopped
    once it is open: tests tick it by hand, so that no tick lands at an unplanned moment. */
class EditorWindow : public ::testing::Test
{
protected:
    static inline const char* const shippedFiles[] = { "kemar_normal_pinna.sofa", "rigid_sphere_analytic.sofa",
                                                       "room_booth.sofa", "room_mixing_room.sofa",
                                                       "room_studio.sofa" };

    void SetUp() override
    {
        makeResourceFolder (shippedFiles);
        processor = std::make_unique<PluginProcessor>();
    }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
        folder().deleteRecursively();
    }

    static juce::File folder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zentrova_plugin_data");
    }

    /** The folder holds exactly these shipped files. */
    template <typename Names>
    static void makeResourceFolder (const Names& names)
    {
        folder().deleteRecursively();
        ASSERT_TRUE (folder().createDirectory());

        for (const char* name : names)
            ASSERT_TRUE (juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile (name).createSymbolicLink (folder().getChildFile (name), true));
    }

    void prepare()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        ASSERT_TRUE (processor->setBusesLayout (layout));
        processor->prepareToPlay (48000.0, 64);
    }

    /** Opens the window as a host does and stops its timer; the notifications that construction
        left pending are delivered only by deliverPending(). */
    void openEditor()
    {
        editor.reset();
        editor.reset (dynamic_cast<PluginEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);
        ASSERT_TRUE (editor->isTimerRunning());
        EXPECT_EQ (editor->getTimerInterval(), 100);
        editor->stopTimer();
    }

    static void deliverPending() { juce::MessageManager::getInstance()->runDispatchLoopUntil (30); }

    void tick() { editor->timerCallback(); }

    /** A click as the user makes it, delivered through the message loop. */
    static void click (juce::Button& button)
    {
        button.triggerClick();
        deliverPending();
    }

    /** Sets a parameter's normalised value the way a host does: the value and the processor's
        own reaction, without the editor hearing of it. */
    static void hostSets (juce::AudioProcessorParameter& param, float normalised) { param.setValue (normalised); }

    static void hostSetsPlain (AudioParameterFloat2& param, float plain)
    {
        param.setValue ((plain - param.getMinimum()) / (param.getMaximum() - param.getMinimum()));
    }

    static void hostSetsInt (CustomAudioParamInt& param, int plain)
    {
        param.setValue ((float) (plain - param.getMinimum()) / (float) juce::jmax (1, param.getMaximum() - param.getMinimum()));
    }

    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
};

/** Records what the host hears: every value-changed message and gesture, by parameter index. */
struct HostRecorder : juce::AudioProcessorListener
{
    explicit HostRecorder (juce::AudioProcessor& p) : processor (p) { processor.addListener (this); }
    ~HostRecorder() override { processor.removeListener (this); }

    void audioProcessorParameterChanged (juce::AudioProcessor*, int index, float value) override
    {
        changes.push_back ({ index, value });
    }

    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { gestures.push_back (index + 1); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { gestures.push_back (-(index + 1)); }

    int changesOf (const juce::AudioProcessorParameter& param) const
    {
        return (int) std::count_if (changes.begin(), changes.end(), [&] (auto& c) { return c.first == param.getParameterIndex(); });
    }

    float lastValueOf (const juce::AudioProcessorParameter& param) const
    {
        for (auto c = changes.rbegin(); c != changes.rend(); ++c)
            if (c->first == param.getParameterIndex())
                return c->second;
        return -1.0f;
    }

    juce::AudioProcessor& processor;
    std::vector<std::pair<int, float>> changes;
    std::vector<int> gestures;   // +(index + 1) at a begin, -(index + 1) at an end
};
