/*
 * Checks the caption layout computed from the editor's controls. Twenty-two captions are compared
 * index by index for text, box, justification, line limit and font height. Two of them are
 * followed as their controls are moved or resized. A last test checks the four panel rectangles
 * for an 820 by 400 editor.
 */
#include "EditorFixture.h"
#include "editor/CaptionLayout.h"

namespace
{
    // One expected caption; lines is compared with the caption's maximumLines.
    struct ExpectedCaption
    {
        const char* text;
        juce::Rectangle<int> box;
        juce::Justification justification;
        int lines;
        float fontHeight;
    };

    using J = juce::Justification;

    // Order matters: entry i is checked against the i-th caption that layoutCaptions returns, and
    // the move test reads entries 13 and 20 by index.
    const ExpectedCaption expectedCaptions[] = {
        { "ELEVATION (deg)", { 360, 10, 50, 22 }, J::centredTop, 2, 11.0f },
        { "AZIMUTH\n(deg)", { 418, 10, 50, 22 }, J::centredTop, 2, 11.0f },
        { "DISTANCE\n(m)", { 476, 10, 70, 22 }, J::centredTop, 2, 11.0f },
        { "ZOOM", { 18, 214, 25, 1 }, J::centredTop, 1, 11.0f },
        { "WET MIX", { 190, 308, 75, 12 }, J::centred, 1, 11.0f },
        { "GAIN", { 133, 308, 75, 12 }, J::centred, 1, 11.0f },
        { "GAIN STUDIO", { 357, 308, 75, 12 }, J::centred, 1, 11.0f },
        { "L", { 464, 372, 10, 12 }, J::left, 1, 11.0f },
        { "M", { 464, 342, 10, 12 }, J::left, 1, 11.0f },
        { "H", { 464, 312, 10, 12 }, J::left, 1, 11.0f },
        { "HEAD CIRCUM.", { 722, 67, 85, 12 }, J::centred, 2, 11.0f },
        { "ATTEN. EXP.", { 722, 212, 80, 12 }, J::centred, 2, 11.0f },
        { "IR XFADE DUR.", { 722, 102, 80, 12 }, J::centred, 2, 11.0f },
        { "MIN / MAX\nATTEN. DIST.", { 535, 10, 91, 22 }, J::centredTop, 2, 11.0f },
        { "SPATIAL DETAIL", { 524, 306, 86, 22 }, J::topLeft, 2, 11.0f },
        { "CURRENTLY ACTIVE HRIR:", { 644, 23, 214, 22 }, J::topLeft, 2, 11.0f },
        { "CURRENTLY ACTIVE STUDIO:", { 524, 353, 260, 22 }, J::topLeft, 2, 11.0f },
        { "INPUT CHANNEL MAPPING:", { 14, 308, 166, 22 }, J::topLeft, 2, 11.0f },
        { "PERSONALIZATION", { 642, 5, 133, 22 }, J::centred, 1, 13.0f },
        { "NEAR FIELD ENHANCEMENTS", { 642, 139, 165, 22 }, J::centred, 1, 13.0f },
        { "DISTANCE ATTENUATION", { 642, 194, 165, 22 }, J::centred, 1, 13.0f },
        { "CLIP", { 107, 349, 22, 22 }, J::centred, 2, 13.0f },
    };
}

using Captions = EditorFixture;

TEST_F (Captions, BoxesFollowTheControlsOfTheEditor)
{
    const auto captions = layoutCaptions (captionAnchorsOf (*editor));
    // Stops before the loop if the counts differ, so it never indexes past the shorter list.
    ASSERT_EQ (captions.size(), std::size (expectedCaptions));

    for (size_t i = 0; i < captions.size(); ++i)
    {
        const auto& expected = expectedCaptions[i];
        // Labels any failure with the caption's text.
        SCOPED_TRACE (expected.text);
        EXPECT_EQ (captions[i].text, expected.text);
        EXPECT_EQ (captions[i].box, expected.box);
        EXPECT_EQ (captions[i].justification, expected.justification);
        EXPECT_EQ (captions[i].maximumLines, expected.lines);
        EXPECT_EQ (captions[i].fontHeight, expected.fontHeight);
    }
}

TEST_F (Captions, MoveWithTheirControls)
{
    // Moving the range slider by (7, 3) moves caption 13, the distance-limit caption, by the same
    // offset, from (535, 10) to (542, 13).
    editor->distanceRangeSlider.setBounds (editor->distanceRangeSlider.getBounds().translated (7, 3));
    // Resizing this button to 80 by 41 moves caption 20 down from y 194 to 205 and leaves its x at
    // 642.
    editor->bypassParallaxButton.setSize (80, 41);

    const auto captions = layoutCaptions (captionAnchorsOf (*editor));
    EXPECT_EQ (captions[13].box, juce::Rectangle<int> (542, 13, 91, 22));
    EXPECT_EQ (captions[20].box, juce::Rectangle<int> (642, 205, 165, 22));
}

TEST (Panels, GroupTheControlsAtTheEditorsSize)
{
    const std::array<juce::Rectangle<int>, 4> expected { { { 5, 5, 625, 290 }, { 5, 300, 260, 95 }, { 270, 300, 545, 95 }, { 635, 5, 180, 290 } } };
    // Worked from the expected values: the top row ends at y 295 and the bottom row starts at y
    // 300. The left panels end at x 630 and 265, and the next ones start 5 pixels later, at 635
    // and 270. The bottom-right panel ends at 815, 5 short of the width of 820.
    EXPECT_EQ (layoutPanels (820, 400, 300), expected);
}
