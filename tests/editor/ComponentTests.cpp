/*
 * Tests two editor components on their own, each over a fresh PluginProcessor. CustomSlider's
 * two-value text shows both thumbs rounded to two decimals. LedComponent lights, goes out on a
 * click and paints against the processor's clipFlag, which only a click on a lit indicator clears.
 */
#include <gtest/gtest.h>

#include "MouseEvents.h"
#include "core/PluginProcessor.h"
#include "editor/CustomSlider.h"
#include "editor/LedComponent.h"

//==============================================================================
// The range slider's text: both thumbs, two decimals, halves away from zero, shortest form.

struct RangeTextCase
{
    // The thumb values to set and the text the box must then show.
    double lower, upper;
    const char* text;
};

class RangeSliderText : public ::testing::TestWithParam<RangeTextCase>
{
};

TEST_P (RangeSliderText, ShowsBothThumbsRounded)
{
    const auto& c = GetParam();
    CustomSlider slider;
    slider.setSliderStyle (juce::Slider::TwoValueVertical);
    slider.setRange (0.1, 10.0, 0.001);
    // Upper first: with nudging off, a lower value above the current upper would be limited to it.
    // The assert confirms that the lower thumb holds c.lower exactly.
    slider.setMaxValue (c.upper, juce::dontSendNotification, false);
    slider.setMinValue (c.lower, juce::dontSendNotification, false);
    ASSERT_EQ (slider.getMinValue(), c.lower);

    // Whatever value the framework asks about, the box shows the pair.
    EXPECT_EQ (slider.getTextFromValue (c.lower), c.text);
    // 7.777 is neither thumb, yet the text is the same pair.
    EXPECT_EQ (slider.getTextFromValue (7.777), c.text);
}

// Worked: 0.125 rounds up to 0.13; 3.999 rounds to 4.00 and prints as 4; 9.994 rounds down to
// 9.99; 10.0 prints as 10.
INSTANTIATE_TEST_SUITE_P (Thumbs,
                          RangeSliderText,
                          ::testing::Values (RangeTextCase { 0.1, 10.0, "0.1, 10" },
                                             RangeTextCase { 0.125, 3.999, "0.13, 4" },
                                             RangeTextCase { 2.5, 2.505, "2.5, 2.51" },
                                             RangeTextCase { 1.0, 9.994, "1, 9.99" }));

TEST (RangeSliderText, RoundsHalvesAwayFromZero)
{
    // 0.125 and -0.125 are exact in binary, so these are true halves.
    EXPECT_EQ (CustomSlider::formatThumbValue (0.125), "0.13");
    EXPECT_EQ (CustomSlider::formatThumbValue (-0.125), "-0.13");
    // Zero prints bare, with no sign or decimals.
    EXPECT_EQ (CustomSlider::formatThumbValue (0.0), "0");
}

//==============================================================================
// The clip indicator on its own; with the editor's timer in EditorDisplayTests.

TEST (ClipIndicator, AClickOnAnUnlitIndicatorLeavesTheFlagAlone)
{
    PluginProcessor processor;
    LedComponent led (processor);
    led.setBounds (0, 0, 20, 20);

    processor.clipFlag = true;  // a clip that the timer has not seen yet
    // pressAt builds a press at (10, 10), inside the 20 by 20 bounds.
    led.mouseDown (pressAt (led, 10, 10));
    EXPECT_FALSE (led.isLit());
    EXPECT_TRUE (processor.clipFlag.load());
}

TEST (ClipIndicator, AClickPutsItOutAndClearsTheFlag)
{
    PluginProcessor processor;
    LedComponent led (processor);
    led.setBounds (0, 0, 20, 20);

    processor.clipFlag = true;
    // The lit state and the flag are separate: lighting does not consume a pending clip.
    led.setLit (true);
    EXPECT_TRUE (processor.clipFlag.load()) << "lighting leaves the flag to the next clip";

    // Only a click on a lit indicator both puts it out and clears the processor's flag.
    led.mouseDown (pressAt (led, 10, 10));
    EXPECT_FALSE (led.isLit());
    EXPECT_FALSE (processor.clipFlag.load());
}

TEST (ClipIndicator, LitShowsARedDiscInsideTheRing)
{
    PluginProcessor processor;
    LedComponent led (processor);
    led.setBounds (0, 0, 20, 20);

    // Paints the LED into a transparent 20 by 20 image, then samples (9, 9) near the centre and
    // (9, 3), on the ring.
    const auto centreOf = [&led]
    {
        juce::Image image (juce::Image::ARGB, 20, 20, true);
        juce::Graphics g (image);
        led.paintEntireComponent (g, false);
        return std::pair { image.getPixelAt (9, 9), image.getPixelAt (9, 3) };
    };

    const auto [unlitCentre, unlitRing] = centreOf();
    EXPECT_EQ (unlitCentre.getAlpha(), 0) << "unlit, the background shows through";
    EXPECT_GT (unlitRing.getBrightness(), 0.5f) << "the ring shows in either state";

    led.setLit (true);
    const auto [litCentre, litRing] = centreOf();
    // Opaque pure red.
    EXPECT_EQ (litCentre.getARGB(), 0xffff0000u);
    EXPECT_GT (litRing.getBrightness(), 0.5f);
}
