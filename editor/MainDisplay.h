#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

#include "engine/SourcePosition.h"

class PluginEditor;
class PluginProcessor;

/** The head display: the listener's head seen from above or from behind, the source as a sphere
    around it and the two distance-attenuation limits as circles. Clicking or dragging places the
    source in the view's plane; the wheel moves it out of that plane (elevation seen from above,
    azimuth seen from behind). Every change is written to the "Azimuth", "Elevation" and
    "Distance" parameters and to the editor's three position sliders.

    The display draws from its own copy of the position, which the editor refreshes from the
    processor through updateFromProcessor(). Everything here runs on the message thread.
*/
class MainDisplay : public juce::Component
{
public:
    explicit MainDisplay (PluginEditor& owner);
    ~MainDisplay() override;

    /** Re-reads the source position, zoom, distance limits and view, then repaints.
        [message thread] */
    void updateFromProcessor();

    void mouseDown (const juce::MouseEvent& event) override;
    void mouseDrag (const juce::MouseEvent& event) override;
    void mouseWheelMove (const juce::MouseEvent& event, const juce::MouseWheelDetails& wheel) override;
    void paint (juce::Graphics& g) override;

    //==============================================================================
    // What the display shows, as numbers. [message thread]

    /** The position the display holds: radians and metres. */
    SourcePosition getDisplayedPosition() const noexcept;

    /** Where the head image of the current view is drawn; empty when the image is missing. */
    juce::Rectangle<int> getHeadImageBounds() const;

    struct SourceIconPlacement
    {
        juce::Point<double> centre;   ///< pixels, display coordinates
        float sizeFactor = 1.0f;      ///< grows as the source comes towards the viewer
        float opacity = 1.0f;         ///< 0.8 while the head hides the source
        juce::Rectangle<int> bounds;  ///< the box the icon is drawn into
    };

    /** Where and how the source sphere is drawn. */
    SourceIconPlacement getSourceIconPlacement() const;

    /** The radius in pixels of the circle drawn for a distance in metres. */
    float ringRadiusForDistance (float metres) const noexcept;

private:
    void setPositionFromMouse (const juce::MouseEvent& event);
    void pushPositionToParameters();

    void drawCrosshair (juce::Graphics& g);
    void drawDistanceRings (juce::Graphics& g);
    void drawSourceIcon (juce::Graphics& g);

    /** The head image of the current view, scaled by the zoom. */
    juce::Image scaledHeadImage() const;
    /** The box the head image is drawn within: the whole display, lower in the rear view. */
    juce::Rectangle<int> headImageArea() const noexcept;

    PluginProcessor& processor() const noexcept;
    juce::Slider* findEditorSlider (const juce::String& sliderName) const;

    float zoomLevel = 10.0f;
    float displayScale = 0.34f;

    juce::Image topImage;
    juce::Image rearImage;
    juce::Image sourceIcon;

    int viewIndex = 0;
    float minDistance = 0.1f;
    float maxDistance = 10.0f;
    bool showDistanceRings = true;

    // Cartesian position in metres: x to the listener's right, y to the front, z up.
    double sourceX = 0.0;
    double sourceY = -10.0;
    double sourceZ = 0.0;

    double sourceAzimuth = 0.0;    // radians, positive to the right
    double sourceElevation = 0.0;  // radians, positive up
    double sourceDistance = 10.0;  // metres

    PluginEditor& ownerEditor;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainDisplay)
};
