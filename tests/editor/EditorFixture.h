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
        editor.reset();
        editor.reset (dynamic_cast<PluginEditor*> (processor->createEditor()));
        ASSERT_NE (editor, nullptr);

        display = editor->mainDisplay.get();
        ASSERT_NE (display, nullptr);
    }

    /** One tick of the editor's refresh timer. */
    void tick() { editor->timerCallback(); }

    void TearDown() override
    {
        editor.reset();
        processor.reset();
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
};
