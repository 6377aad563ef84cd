#include "CaptionLayout.h"

namespace
{
    constexpr float controlCaptionHeight = 11.0f;
    constexpr float sectionTitleHeight = 13.0f;

    // Products with a fraction are truncated toward zero; the factors keep their precision
    // (1.4 a double, 1.3 and 1.8 floats), which decides the last pixel of some boxes.
    int widthTimes (const juce::Rectangle<int>& r, double factor) { return (int) (r.getWidth() * factor); }
    int widthTimes (const juce::Rectangle<int>& r, float factor) { return (int) ((float) r.getWidth() * factor); }

    /** A two-line caption above a vertical slider. */
    juce::Rectangle<int> aboveSlider (const juce::Rectangle<int>& r, int width)
    {
        return { r.getX(), r.getY() - 22, width, 22 };
    }

    /** A one-line caption right above a knob. */
    juce::Rectangle<int> aboveKnob (const juce::Rectangle<int>& r)
    {
        return { r.getX(), r.getY() - 12, r.getWidth(), 12 };
    }

    /** A caption over a selector, indented by two pixels. */
    juce::Rectangle<int> aboveSelector (const juce::Rectangle<int>& r)
    {
        return { r.getX() + 2, r.getY() - 12, widthTimes (r, 1.3f), 22 };
    }

    /** The band letter right of an equaliser knob's text box. */
    juce::Rectangle<int> besideEqKnob (const juce::Rectangle<int>& r)
    {
        return { r.getX() + 42, r.getY() + 12, 10, 12 };
    }

    /** A section title under a toggle of the upper right panel, as wide as the HRTF selector. */
    juce::Rectangle<int> sectionBelow (const juce::Rectangle<int>& selector, const juce::Rectangle<int>& toggle)
    {
        const auto top = (int) ((float) toggle.getY() + (float) toggle.getHeight() + 5.0f);
        return { selector.getX(), top, selector.getWidth(), 22 };
    }
}

std::vector<Caption> layoutCaptions (const CaptionAnchors& a)
{
    using J = juce::Justification;
    const auto& omni = a.omniButton;
    const auto& hrtf = a.hrtfSelector;

    return {
        { "ELEVATION (deg)", aboveSlider (a.elevationSlider, a.elevationSlider.getWidth()), J::centredTop, 2, controlCaptionHeight },
        { "AZIMUTH\n(deg)", aboveSlider (a.azimuthSlider, a.azimuthSlider.getWidth()), J::centredTop, 2, controlCaptionHeight },
        { "DISTANCE\n(m)", aboveSlider (a.distanceSlider, widthTimes (a.distanceSlider, 1.4)), J::centredTop, 2, controlCaptionHeight },
        // One pixel high: the text hangs below the box's top edge, under the slider.
        { "ZOOM", { a.zoomSlider.getX() + 13, a.zoomSlider.getY() + 204, a.zoomSlider.getWidth() / 2, 1 }, J::centredTop, 1, controlCaptionHeight },
        { "WET MIX", aboveKnob (a.wetKnob), J::centred, 1, controlCaptionHeight },
        { "GAIN", aboveKnob (a.gainKnob), J::centred, 1, controlCaptionHeight },
        { "GAIN STUDIO", aboveKnob (a.reverbGainKnob), J::centred, 1, controlCaptionHeight },
        { "L", besideEqKnob (a.reverbGainLowKnob), J::left, 1, controlCaptionHeight },
        { "M", besideEqKnob (a.reverbGainMedKnob), J::left, 1, controlCaptionHeight },
        { "H", besideEqKnob (a.reverbGainHighKnob), J::left, 1, controlCaptionHeight },
        { "HEAD CIRCUM.", aboveKnob (a.headCircumKnob), J::centred, 2, controlCaptionHeight },
        { "ATTEN. EXP.", aboveKnob (a.distGainExponentKnob), J::centred, 2, controlCaptionHeight },
        { "IR XFADE DUR.", aboveKnob (a.irCrossfadeDurationKnob), J::centred, 2, controlCaptionHeight },
        { "MIN / MAX\nATTEN. DIST.", { a.rangeSlider.getX() - 10, a.rangeSlider.getY() - 22, widthTimes (a.rangeSlider, 1.3f), 22 }, J::centredTop, 2, controlCaptionHeight },
        // Reaches into the radio buttons: the row's title sits close above them.
        { "SPATIAL DETAIL", { omni.getX() + 2, (int) (omni.getY() - 13.5), widthTimes (omni, 1.8f), 22 }, J::topLeft, 2, controlCaptionHeight },
        { "CURRENTLY ACTIVE HRIR:", aboveSelector (hrtf), J::topLeft, 2, controlCaptionHeight },
        { "CURRENTLY ACTIVE STUDIO:", aboveSelector (a.roomSelector), J::topLeft, 2, controlCaptionHeight },
        { "INPUT CHANNEL MAPPING:", aboveSelector (a.channelMappingSelector), J::topLeft, 2, controlCaptionHeight },

        { "PERSONALIZATION", { hrtf.getX(), 5, hrtf.getWidth() - a.bypassInterpolationToggle.getWidth(), 22 }, J::centred, 1, sectionTitleHeight },
        { "NEAR FIELD ENHANCEMENTS", sectionBelow (hrtf, a.bypassHrirToggle), J::centred, 1, sectionTitleHeight },
        { "DISTANCE ATTENUATION", sectionBelow (hrtf, a.bypassParallaxToggle), J::centred, 1, sectionTitleHeight },
        { "CLIP", { a.clipIndicator.getX() - 2, a.clipIndicator.getY() - 20, 22, 22 }, J::centred, 2, sectionTitleHeight },
    };
}

std::array<juce::Rectangle<int>, 4> layoutPanels (int width, int height, int topPanelHeight)
{
    const auto w = (float) width;
    const auto h = (float) height;
    const auto t = (float) topPanelHeight;

    return { { { 5, 5, (int) (w - 195.0f), (int) (t - 10.0f) },
               { 5, topPanelHeight, 260, (int) (h - t - 5.0f) },
               { 270, topPanelHeight, (int) (w - 270.0f - 5.0f), (int) (h - t - 5.0f) },
               { width - 185, 5, 180, (int) (t - 10.0f) } } };
}
