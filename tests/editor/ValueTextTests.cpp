/*
 * Checks that every value text box of the editor shows its whole text and that nothing painted
 * later covers it. Each table row reaches its control through a pointer-to-member on the fixture's
 * editor. For each value, the test sets it without notification and lays the box's text out as the
 * look-and-feel would, comparing the glyphs with the text and their bounds with the box. It then
 * compares the editor's snapshot against one where the box is painted last, over the glyph area.
 * The range slider's limit pairs and the equaliser knobs after a look-and-feel change get the same
 * checks.
 */
#include "EditorFixture.h"

// Every knob and slider shows its value whole over its parameter's range: the text fits its
// text box (no ellipsis, no glyph outside the box) and nothing drawn later covers it.

namespace
{
    struct ValueTextRow
    {
        const char* control;
        // A pointer-to-member, so one table serves every control; it is resolved against the
        // fixture's editor with .* in the test.
        juce::Slider PluginEditor::*slider;
        std::vector<double> values;   // both ends, then values between, the widest texts among them
    };

    // The values fall on each control's range and interval; the test asserts this before checking
    // any text.
    const ValueTextRow valueTextRows[] = {
        { "Elevation", &PluginEditor::elevationSlider, { -90.0, 90.0, -45.5, 0.0 } },
        { "Azimuth", &PluginEditor::azimuthSlider, { -180.0, 180.0, -179.9, -100.0, 0.0 } },
        { "Distance", &PluginEditor::distanceSlider, { 0.1, 10.0, 9.999, 1.234 } },
        { "Zoom", &PluginEditor::zoomSlider, { 0.3, 10.0, 9.9, 5.5 } },
        { "Wet", &PluginEditor::wetKnob, { 0.0, 100.0, 99.9, 50.5 } },
        { "Gain", &PluginEditor::gainKnob, { -40.0, 15.0, -11.9, -39.9, -10.0, 0.0 } },
        { "Reverb Gain", &PluginEditor::reverbGainKnob, { -40.0, 15.0, -11.9, -39.9, -10.0, 0.0 } },
        { "Reverb Gain Low", &PluginEditor::reverbGainLowKnob, { -40.0, 15.0, -11.9, -39.9, -10.0, 0.0 } },
        { "Reverb Gain Med", &PluginEditor::reverbGainMedKnob, { -40.0, 15.0, -11.9, -39.9, -10.0, 0.0 } },
        { "Reverb Gain High", &PluginEditor::reverbGainHighKnob, { -40.0, 15.0, -11.9, -39.9, -10.0, 0.0 } },
        { "Head Circum", &PluginEditor::headCircumKnob, { 200.0, 800.0, 799.9, 575.0 } },
        { "Dist Gain Exponent", &PluginEditor::distGainExponentKnob, { 0.0, 2.0, 1.9, 0.5 } },
        { "Ir Crossfade Duration", &PluginEditor::irCrossfadeDurationKnob, { 0.01, 1.0, 0.99, 0.55 } },
    };

    // The first Label child is taken as the slider's text box; nullptr means the slider has none,
    // which the tests assert against.
    juce::Label* valueBoxOf (juce::Slider& slider)
    {
        for (auto* child : slider.getChildren())
            if (auto* label = dynamic_cast<juce::Label*> (child))
                return label;
        return nullptr;
    }

    /** The glyphs the box draws for its text, laid out as the look-and-feel lays them out. */
    juce::GlyphArrangement layOut (juce::Label& box)
    {
        auto& lf = box.getLookAndFeel();
        const auto font = lf.getLabelFont (box);
        // The text area is the box's bounds minus the look-and-feel's label border, the same area
        // the label draws into.
        const auto area = lf.getLabelBorderSize (box).subtractedFrom (box.getLocalBounds());

        juce::GlyphArrangement glyphs;
        // The line count is the area height over the font height, at least 1 (height 20, font 14
        // gives 1 line); the minimum horizontal scale lets text squeeze before it is cut.
        glyphs.addFittedText (font, box.getText(), (float) area.getX(), (float) area.getY(), (float) area.getWidth(),
                              (float) area.getHeight(), box.getJustificationType(),
                              juce::jmax (1, (int) ((float) area.getHeight() / font.getHeight())),
                              box.getMinimumHorizontalScale());
        return glyphs;
    }

    /** Why the text box does not show its whole text, or nothing when it does. */
    juce::String whyNotWhole (juce::Label& box)
    {
        auto glyphs = layOut (box);
        const auto text = box.getText();

        juce::String drawn;
        for (int i = 0; i < glyphs.getNumGlyphs(); ++i)
            drawn << juce::String::charToString (glyphs.getGlyph (i).getCharacter());

        // Spaces are removed on both sides so a wrap that drops a space is no mismatch; an
        // ellipsis or lost character is, and the drawn text is reported.
        if (drawn.removeCharacters (" ") != text.removeCharacters (" "))
            return "drawn as \"" + drawn + "\"";

        // All glyphs (numGlyphs -1), whitespace included; the 0.01 pixel margin below absorbs
        // float rounding at the box edges.
        const auto inked = glyphs.getBoundingBox (0, -1, true);
        if (! box.getLocalBounds().toFloat().expanded (0.01f).contains (inked))
            return "glyphs at " + inked.toString() + " reach outside the " + box.getLocalBounds().toString() + " box";

        return {};
    }

    /** Where the box's glyphs land in the editor, in whole pixels. */
    juce::Rectangle<int> glyphAreaInEditor (juce::Label& box, juce::Component& editor)
    {
        // Rounded outward to whole pixels, then clipped to the editor so every pixel read stays
        // inside the snapshots.
        const auto inked = layOut (box).getBoundingBox (0, -1, true).getSmallestIntegerContainer();
        return editor.getLocalArea (&box, inked).getIntersection (editor.getLocalBounds());
    }

    /** The editor as drawn, and as drawn with the box painted last, over everything else. */
    std::pair<juce::Image, juce::Image> asDrawnAndWithBoxOnTop (juce::Label& box, juce::Component& editor)
    {
        const auto asDrawn = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);

        // Hiding the box leaves everything else in the second snapshot; painting the box over it
        // afterwards yields the image in which nothing covers it, so any pixel that differs in the
        // glyph area was painted over.
        box.setVisible (false);
        auto onTop = editor.createComponentSnapshot (editor.getLocalBounds(), true, 1.0f);
        box.setVisible (true);
        {
            juce::Graphics g (onTop);
            // The box's bounds in editor coordinates; clipping and moving the origin there makes
            // the box paint at its own place only.
            const auto bounds = editor.getLocalArea (box.getParentComponent(), box.getBounds());
            g.reduceClipRegion (bounds);
            g.setOrigin (bounds.getPosition());
            box.paintEntireComponent (g, true);
        }

        return { asDrawn, onTop };
    }
}

using EditorValueText = EditorFixture;

TEST_F (EditorValueText, EveryKnobAndSliderShowsItsValueWholeOverItsRange)
{
    // No timer callback then runs between setting a value and reading its text.
    editor->stopTimer();

    for (const auto& row : valueTextRows)
    {
        auto& slider = (*editor).*(row.slider);
        auto* box = valueBoxOf (slider);
        ASSERT_NE (box, nullptr) << row.control;

        for (const auto value : row.values)
        {
            slider.setValue (value, juce::dontSendNotification);
            const auto where = juce::String (row.control) + " at " + juce::String (value) + ": \"" + box->getText() + "\"";
            SCOPED_TRACE (where.toStdString());

            // A clamped or snapped value stops the row here, since the texts below would then
            // belong to another value.
            ASSERT_NEAR (slider.getValue(), value, 1.0e-5) << "the table lies off the control's range or grid";
            EXPECT_EQ (box->getText(), slider.getTextFromValue (value));
            EXPECT_EQ (whyNotWhole (*box), juce::String());

            const auto area = glyphAreaInEditor (*box, *editor);
            ASSERT_FALSE (area.isEmpty());
            const auto [asDrawn, onTop] = asDrawnAndWithBoxOnTop (*box, *editor);

            int covered = 0, inked = 0;
            for (int y = area.getY(); y < area.getBottom(); ++y)
            {
                for (int x = area.getX(); x < area.getRight(); ++x)
                {
                    // Brightness above 0.5 counts as ink, so the check expects text lighter than
                    // its background.
                    covered += asDrawn.getPixelAt (x, y) != onTop.getPixelAt (x, y) ? 1 : 0;
                    inked += asDrawn.getPixelAt (x, y).getBrightness() > 0.5f ? 1 : 0;
                }
            }

            EXPECT_EQ (covered, 0) << "pixels of the value painted over in " << area.toString();
            EXPECT_GT (inked, 0) << "no text to be seen in " << area.toString();
        }
    }
}

TEST_F (EditorValueText, TheRangeSliderShowsBothLimitsWhole)
{
    editor->stopTimer();
    auto& slider = editor->distanceRangeSlider;
    auto* box = valueBoxOf (slider);
    ASSERT_NE (box, nullptr);

    // The full range, both limits at each end, both equal near the top, and an inner pair.
    for (const auto& [low, high] : { std::pair { 0.1, 10.0 }, std::pair { 0.1, 0.1 }, std::pair { 10.0, 10.0 },
                                     std::pair { 9.99, 9.99 }, std::pair { 1.23, 7.77 } })
    {
        slider.setMinAndMaxValues (low, high, juce::dontSendNotification);
        // The value was set without notification, so the text is refreshed explicitly before it is
        // read.
        slider.updateText();
        SCOPED_TRACE (box->getText().toStdString());

        EXPECT_EQ (whyNotWhole (*box), juce::String());

        const auto area = glyphAreaInEditor (*box, *editor);
        const auto [asDrawn, onTop] = asDrawnAndWithBoxOnTop (*box, *editor);
        int covered = 0;
        for (int y = area.getY(); y < area.getBottom(); ++y)
            for (int x = area.getX(); x < area.getRight(); ++x)
                covered += asDrawn.getPixelAt (x, y) != onTop.getPixelAt (x, y) ? 1 : 0;
        EXPECT_EQ (covered, 0) << area.toString();
    }
}

TEST_F (EditorValueText, TheEqualiserTextsStayWholeWhenTheLookAndFeelChanges)
{
    // A second editor opening installs its look-and-feel, and every knob builds its text box anew.
    PluginProcessor other;
    std::unique_ptr<juce::AudioProcessorEditor> second (other.createEditor());
    // The first editor then rebuilds its knobs' text boxes under the look-and-feel installed by
    // the second.
    editor->sendLookAndFeelChange();

    for (auto* knob : { &editor->reverbGainLowKnob, &editor->reverbGainMedKnob, &editor->reverbGainHighKnob })
    {
        // -40 is the lower end these knobs have in the table above.
        knob->setValue (-40.0, juce::dontSendNotification);
        auto* box = valueBoxOf (*knob);
        ASSERT_NE (box, nullptr);
        EXPECT_EQ (whyNotWhole (*box), juce::String()) << box->getText();
    }
}
