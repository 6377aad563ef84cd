#pragma once

#include <array>
#include <juce_gui_basics/juce_gui_basics.h>
#include <vector>

class PluginEditor;

/** The bounds of the editor's controls that carry a caption, as the editor has placed them. */
struct CaptionAnchors
{
    juce::Rectangle<int> elevationSlider, azimuthSlider, distanceSlider, zoomSlider;
    juce::Rectangle<int> wetKnob, gainKnob, reverbGainKnob;
    juce::Rectangle<int> reverbGainLowKnob, reverbGainMedKnob, reverbGainHighKnob;
    juce::Rectangle<int> headCircumKnob, distGainExponentKnob, irCrossfadeDurationKnob;
    juce::Rectangle<int> rangeSlider, omniButton;
    juce::Rectangle<int> hrtfSelector, roomSelector, channelMappingSelector;
    juce::Rectangle<int> bypassInterpolationToggle, bypassHrirToggle, bypassParallaxToggle;
    juce::Rectangle<int> clipIndicator;
};

/** The bounds of the editor's captioned controls as they stand. [message thread] */
CaptionAnchors captionAnchorsOf (const PluginEditor& editor);

/** One caption of the editor's surface: its text and where and how it is drawn. */
struct Caption
{
    juce::String text;
    juce::Rectangle<int> box;
    juce::Justification justification;
    int maximumLines;
    float fontHeight;
};

/** The captions, placed relative to their controls so that they follow any layout. The
    control captions come first (font height 11), then the section titles and "CLIP" (13). */
std::vector<Caption> layoutCaptions (const CaptionAnchors& anchors);

/** The four panels that group the controls, for an editor of the given size whose upper
    panel row is topPanelHeight high: upper left, lower left, lower right, upper right. */
std::array<juce::Rectangle<int>, 4> layoutPanels (int width, int height, int topPanelHeight);
