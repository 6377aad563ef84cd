#pragma once

#include <gtest/gtest.h>

#include "core/PluginProcessor.h"
#include "editor/LedComponent.h"
#include "editor/MainDisplay.h"
#include "editor/PluginEditor.h"

/** A processor with its editor open, and the editor's head display and clip indicator. */
class EditorFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        processor = std::make_unique<PluginProcessor>();
        openEditor();
    }

    /** Opens the plug-in window, as a host does; closes the one open before. */
    void openEditor()
    {
        ownDisplay.reset();
        editor.reset();
        editor.reset (dynamic_cast<PluginEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);

        display = childOfType<MainDisplay>();
        if (display == nullptr)  // TEMPORARY until the editor owns its display
        {
            ownDisplay = std::make_unique<MainDisplay> (*editor);
            ownDisplay->setBounds (60, 7, 287, 287);
            display = ownDisplay.get();
        }
        ASSERT_NE (display, nullptr);
    }

    /** One tick of the editor's refresh timer. */
    void tick()
    {
        auto* timer = dynamic_cast<juce::Timer*> (editor.get());
        ASSERT_NE (timer, nullptr);
        timer->timerCallback();
    }

    void TearDown() override
    {
        ownDisplay.reset();
        editor.reset();
        processor.reset();
    }

    template <typename ComponentType>
    ComponentType* childOfType() const
    {
        for (auto* child : editor->getChildren())
            if (auto* c = dynamic_cast<ComponentType*> (child))
                return c;
        return nullptr;
    }

    juce::Slider* sliderNamed (const juce::String& name) const
    {
        for (auto* child : editor->getChildren())
            if (auto* s = dynamic_cast<juce::Slider*> (child); s != nullptr && s->getName() == name)
                return s;
        return nullptr;
    }

    /** Sets the view and position parameters, then lets the display read them, as the editor does. */
    void showSource (int view, float azimuthDegrees, float elevationDegrees, float distanceMetres, float zoom = 10.0f)
    {
        processor->getViewIdParam()->setPlainValue (view);
        processor->getAzimuthParam()->setPlainValue (azimuthDegrees);
        processor->getElevationParam()->setPlainValue (elevationDegrees);
        processor->getDistanceParam()->setPlainValue (distanceMetres);
        processor->getZoomParam()->setPlainValue (zoom);
        display->updateFromProcessor();
    }

    std::unique_ptr<PluginProcessor> processor;
    std::unique_ptr<PluginEditor> editor;
    MainDisplay* display = nullptr;
    std::unique_ptr<MainDisplay> ownDisplay;
};
