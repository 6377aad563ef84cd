// The editor's own surface: background, panels, captions, logo and version. The controls,
// the head display and the clip indicator paint themselves on top.

#include "CaptionLayout.h"
#include "LedComponent.h"
#include "PluginEditor.h"

namespace
{
    const juce::Colour captionColour (0xfff5f5f5);
}

CaptionAnchors captionAnchorsOf (const PluginEditor& e)
{
    CaptionAnchors a;
    a.elevationSlider = e.elevationSlider.getBounds();
    a.azimuthSlider = e.azimuthSlider.getBounds();
    a.distanceSlider = e.distanceSlider.getBounds();
    a.zoomSlider = e.zoomSlider.getBounds();
    a.wetKnob = e.wetKnob.getBounds();
    a.gainKnob = e.gainKnob.getBounds();
    a.reverbGainKnob = e.reverbGainKnob.getBounds();
    a.reverbGainLowKnob = e.reverbGainLowKnob.getBounds();
    a.reverbGainMedKnob = e.reverbGainMedKnob.getBounds();
    a.reverbGainHighKnob = e.reverbGainHighKnob.getBounds();
    a.headCircumKnob = e.headCircumKnob.getBounds();
    a.distGainExponentKnob = e.distGainExponentKnob.getBounds();
    a.irCrossfadeDurationKnob = e.irCrossfadeDurationKnob.getBounds();
    a.rangeSlider = e.distanceRangeSlider.getBounds();
    a.omniButton = e.omniButton.getBounds();
    a.hrtfSelector = e.hrtfIdSelector.getBounds();
    a.roomSelector = e.roomIdSelector.getBounds();
    a.channelMappingSelector = e.channelMappingSelector.getBounds();
    a.bypassInterpolationToggle = e.bypassInterpolationButton.getBounds();
    a.bypassHrirToggle = e.bypassHrirButton.getBounds();
    a.bypassParallaxToggle = e.bypassParallaxButton.getBounds();
    a.clipIndicator = e.clipLed != nullptr ? e.clipLed->getBounds() : juce::Rectangle<int>();
    return a;
}

void PluginEditor::paint (juce::Graphics& g)
{
    g.fillAll (getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId));
    drawPanelsAndCaptions (g);

    if (logoImage.isValid())
        g.drawImageAt (logoImage, 743, 308);

    // In the font that the captions leave set: height 13 in a box 10 pixels high, so the
    // text overhangs it, centred.
    g.drawText ("v" + juce::String (JucePlugin_VersionString),
                juce::Rectangle<float> (745.0f, 378.0f, 50.0f, 10.0f),
                juce::Justification::centred,
                true);
}

void PluginEditor::drawPanelsAndCaptions (juce::Graphics& g)
{
    g.setColour (captionColour);

    // The head display's frame, one pixel outside it.
    g.drawRoundedRectangle (59.0f, 5.0f, 289.0f, 289.0f, 10.0f, 0.8f);

    for (const auto& panel : layoutPanels (getWidth(), getHeight(), topPanelHeight))
        g.drawRoundedRectangle (panel.toFloat(), 3.0f, 1.4f);

    for (const auto& caption : layoutCaptions (captionAnchorsOf (*this)))
    {
        g.setFont (caption.fontHeight);
        g.drawFittedText (caption.text, caption.box, caption.justification, caption.maximumLines);
    }
}
