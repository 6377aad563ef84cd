// The framework's X window system, to ask the server what it shows.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include <gtest/gtest.h>

#include "editor/InfoDocumentWindow.h"

namespace
{
    // Splits the help text at each LF only, so every line but the last keeps its trailing CR; the
    // tests below therefore search for a heading plus "\r" and treat a line of just "\r" as blank.
    juce::StringArray helpLines()
    {
        juce::StringArray lines;
        lines.addTokens (InfoDocumentWindow::createInfoText(), "\n", "");
        return lines;
    }
}

// The banner must open the text with CR LF endings and a blank line after it, and the version line
// must come last with no line end after it.
TEST (HelpText, BeginsWithTheBannerAndEndsWithTheVersionWithoutALineEnd)
{
    const auto text = InfoDocumentWindow::createInfoText();
    EXPECT_TRUE (text.startsWith ("==========\r\n= ZENTROVA  =\r\n==========\r\n\r\n"));
    EXPECT_TRUE (text.endsWith ("\r\n\r\nZentrova VST v0.9.4c"));
}

// Walks each character. Every LF must follow a CR and every CR must precede an LF, so a lone CR or
// a lone LF fails at its index.
TEST (HelpText, EveryLineEndIsCrLf)
{
    const auto text = InfoDocumentWindow::createInfoText();
    int lineEnds = 0;
    for (int i = 0; i < text.length(); ++i)
    {
        if (text[i] == '\n')
        {
            ++lineEnds;
            EXPECT_TRUE (i > 0 && text[i - 1] == '\r') << "bare LF at " << i;
        }
        else if (text[i] == '\r')
        {
            EXPECT_TRUE (i + 1 < text.length() && text[i + 1] == '\n') << "bare CR at " << i;
        }
    }
    // With no line end after the last line, the split gives one more line than there are CR LF
    // pairs. This ties the character scan to the line list that the other tests use.
    EXPECT_EQ (lineEnds + 1, helpLines().size());
}

TEST (HelpText, HeadingsCarryTheirRulesAndBlankLines)
{
    const auto lines = helpLines();
    // Returns the line that lies offset lines from the heading, with its CR stripped. If the
    // heading is absent or the offset runs past the end, it returns "<missing>", which matches
    // none of the expected values.
    const auto lineAfter = [&lines] (const juce::String& heading, int offset)
    {
        const int i = lines.indexOf (heading + "\r");
        return i >= 0 && i + offset < lines.size() ? lines[i + offset].trimCharactersAtEnd ("\r") : juce::String ("<missing>");
    };

    // Each rule has its own length, not its heading's.
    EXPECT_EQ (lineAfter ("MODULES DESCRIPTION", 1), juce::String::repeatedString ("-", 20));
    EXPECT_EQ (lineAfter ("CONTROL PARAMETER DESCRIPTIONS (alphabetical order)", 1), juce::String::repeatedString ("-", 48));
    EXPECT_EQ (lineAfter ("ACKNOWLEDGEMENTS", 1), juce::String::repeatedString ("-", 19));

    // Two blank lines before each heading, one after each rule.
    for (const auto* heading : { "MODULES DESCRIPTION", "CONTROL PARAMETER DESCRIPTIONS (alphabetical order)", "ACKNOWLEDGEMENTS" })
    {
        // Offsets -1 and -2 are the two blank lines before the heading; offset 2 is the blank line
        // under the rule at offset 1.
        EXPECT_EQ (lineAfter (heading, -1), "") << heading;
        EXPECT_EQ (lineAfter (heading, -2), "") << heading;
        EXPECT_EQ (lineAfter (heading, 2), "") << heading;
    }
    // Offset 3 is the first line after the blank line under this heading's rule, so the note opens
    // the section.
    EXPECT_EQ (lineAfter ("CONTROL PARAMETER DESCRIPTIONS (alphabetical order)", 3),
               "Note: use alt + click or double click to reset parameter values on GUI elements.");
}

TEST (HelpText, DescribesTheModulesAndControlsInTheirOrder)
{
    const auto lines = helpLines();
    // Collects titles strictly between the two headings. If from is absent, indexOf gives -1, the
    // loop starts at 0 and the i > 0 guard stops it at once, so the list is empty. If to is
    // absent, the bound is -1 and the loop never runs.
    const auto titlesBetween = [&lines] (const juce::String& from, const juce::String& to)
    {
        // A title is a line after a blank one and before a paragraph, ending in a colon.
        juce::StringArray titles;
        for (int i = lines.indexOf (from + "\r") + 1; i > 0 && i < lines.indexOf (to + "\r"); ++i)
        {
            const auto line = lines[i].trimCharactersAtEnd ("\r");
            // A non-blank line is longer than its lone CR, hence length() > 1; the title's
            // paragraph is one line followed by a blank line.
            if (line.endsWith (":") && lines[i - 1] == "\r" && lines[i + 1].length() > 1 && lines[i + 2] == "\r")
                titles.add (line);
        }
        return titles;
    };

    // StringArray equality compares element by element, so both the set of titles and their order
    // must match.
    EXPECT_EQ (titlesBetween ("MODULES DESCRIPTION", "CONTROL PARAMETER DESCRIPTIONS (alphabetical order)"),
               juce::StringArray ({ "HRIR/HRTF Personalization:", "Near-Field Enhancements:", "Externalization Booster:", "Stabilization Enhancer:" }));

    const juce::StringArray controls ({ "AMBI. CHANNELS:", "ATTEN. EXP.:", "AZIMUTH:", "BYPASS ALL:", "BYPASS DIST ATTENUATION:", "BYPASS HRIR:", "BYPASS ILD:", "BYPASS ITD:", "BYPASS STUDIO:", "CLIP:", "CUSTOM ITD:", "DISTANCE:", "ELEVATION:", "ENABLE PARALLAX:", "EQ L/M/H:", "GAIN:", "GAIN STUDIO:", "HEAD CIRCUM.:", "INPUT CHANNEL MAPPING:", "IR XFADE DUR.:", "MICRO OSCILLATIONS:", "MIN / MAX ATTEN. DIST.:", "SELECTED HRIR:", "STUDIO ONLY:", "NO INTERP.:", "WET MIX:" });
    // The expected list is compared in the order given here, not sorted.
    EXPECT_EQ (titlesBetween ("CONTROL PARAMETER DESCRIPTIONS (alphabetical order)", "ACKNOWLEDGEMENTS"), controls);
}

TEST (HelpText, IsValidUtf8WithTypographicApostrophes)
{
    const auto text = InfoDocumentWindow::createInfoText();
    const auto utf8 = text.toRawUTF8();
    // Converts the text to UTF-8 and checks that the byte sequence, measured up to its terminating
    // zero, decodes as valid UTF-8.
    EXPECT_TRUE (juce::CharPointer_UTF8::isValidString (utf8, (int) std::strlen (utf8)));
    // U+2019 is the right single quotation mark, the typographic apostrophe.
    EXPECT_TRUE (text.containsChar (0x2019));
}

//==============================================================================
struct PlacementCase
{
    // The screen area given to placementWithin.
    juce::Rectangle<int> userArea;
    // The exact bounds placementWithin must return for that area.
    juce::Rectangle<int> window;
};

class HelpWindowPlacement : public ::testing::TestWithParam<PlacementCase>
{
};

TEST_P (HelpWindowPlacement, BottomRightTwentyPixelsInsideTheUserArea)
{
    EXPECT_EQ (InfoDocumentWindow::placementWithin (GetParam().userArea), GetParam().window);
}

// Worked example: {0,0,1280,1024} inset by 20 is {20,20,1240,984}, whose bottom-right corner is
// (1260,1004), so a 600 x 400 window starts at (660,604). In the last case, {10,10,30,30} inset by
// 20 with its size clamped at zero is {30,30,0,0}, which gives (-570,-370).
INSTANTIATE_TEST_SUITE_P (UserAreas,
                          HelpWindowPlacement,
                          ::testing::Values (PlacementCase { { 0, 0, 1280, 1024 }, { 660, 604, 600, 400 } },
                                             PlacementCase { { 100, 50, 1280, 1000 }, { 760, 630, 600, 400 } },
                                             // Smaller than the window: it keeps its size and reaches past the corner.
                                             PlacementCase { { 0, 0, 500, 300 }, { -120, -120, 600, 400 } },
                                             // Narrower than 40 pixels: the reduced area is empty.
                                             PlacementCase { { 10, 10, 30, 30 }, { -570, -370, 600, 400 } }));

//==============================================================================
// The window itself: needs a display.

TEST (HelpWindow, StartsHiddenWithTheReadOnlyTextAndCloseOnlyHides)
{
    // The colour passed here becomes the text editor's background, checked below as 0xff1f1f1f.
    InfoDocumentWindow window ("Zentrova Info", juce::Colour (0xff1f1f1f));
    EXPECT_FALSE (window.isVisible());
    EXPECT_TRUE (window.isOnDesktop());
    EXPECT_TRUE (window.isUsingNativeTitleBar());
    EXPECT_TRUE (window.isResizable());

    // The window's content component is the text editor itself, not a container around it.
    auto* text = dynamic_cast<juce::TextEditor*> (window.getContentComponent());
    ASSERT_NE (text, nullptr);
    // The text editor keeps line feeds only; the help text itself carries CR LF.
    const auto shownText = InfoDocumentWindow::createInfoText().replace ("\r\n", "\n");
    EXPECT_EQ (text->getText(), shownText);
    EXPECT_TRUE (text->isReadOnly());
    EXPECT_TRUE (text->isMultiLine());
    EXPECT_FALSE (text->isPopupMenuEnabled());
    EXPECT_EQ (text->findColour (juce::TextEditor::backgroundColourId).getARGB(), 0xff1f1f1fu);
    EXPECT_EQ (text->findColour (juce::TextEditor::textColourId).getARGB(), 0xfff5f5f5u);
    EXPECT_EQ (text->findColour (juce::TextEditor::highlightColourId).getARGB(), 0xff555555u);
    EXPECT_EQ (text->findColour (juce::TextEditor::highlightedTextColourId).getARGB(), 0xfff5f5f5u);

    // The expected position comes from the primary display's user area, so the numbers depend on
    // the display that runs the test.
    const auto placed = InfoDocumentWindow::placementWithin (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay()->userArea);
    EXPECT_EQ (window.getPosition(), placed.getPosition());
    // The content is one pixel narrower and shorter than the 600 x 400 placement.
    EXPECT_EQ (text->getWidth(), 599);
    EXPECT_EQ (text->getHeight(), 399);

    window.setVisible (true);
    // Closing only hides the window. The object and its content survive, which is why the same
    // editor pointer and text are found after it is shown again.
    window.closeButtonPressed();
    EXPECT_FALSE (window.isVisible());

    // Shown again: the same text in the same place.
    window.setVisible (true);
    EXPECT_TRUE (window.isVisible());
    EXPECT_EQ (window.getContentComponent(), text);
    EXPECT_EQ (text->getText(), shownText);
    EXPECT_EQ (window.getPosition(), placed.getPosition());
}

TEST (HelpWindow, ItsNativeWindowIsUnmappedUntilShown)
{
    // What the server shows, not only what the framework believes: a window that turns native
    // once it is on the desktop is rebuilt and brought to the front, mapped while still "hidden".
    const auto mapState = [] (juce::Component& window)
    {
        // Returns -1 when there is no peer or when XGetWindowAttributes reports failure by
        // returning zero. Otherwise it returns the server's map_state.
        auto* peer = window.getPeer();
        auto* x = juce::XWindowSystem::getInstance();
        XWindowAttributes attributes {};
        if (peer == nullptr
            || juce::X11Symbols::getInstance()->xGetWindowAttributes (x->getDisplay(), (::Window) (juce::pointer_sized_uint) peer->getNativeHandle(), &attributes) == 0)
            return -1;
        return attributes.map_state;
    };

    InfoDocumentWindow window ("Zentrova Info", juce::Colour (0xff1f1f1f));
    // A freshly built window is already on the desktop with a native peer, yet the server must
    // report it as unmapped.
    EXPECT_EQ (mapState (window), IsUnmapped);

    window.setVisible (true);
    // XSync flushes pending requests and waits for the server to process them, so the query below
    // sees the effect of setVisible.
    juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    // Both IsViewable and IsUnviewable count as mapped, so only IsUnmapped is ruled out.
    EXPECT_NE (mapState (window), IsUnmapped);

    window.setVisible (false);
    juce::X11Symbols::getInstance()->xSync (juce::XWindowSystem::getInstance()->getDisplay(), False);
    EXPECT_EQ (mapState (window), IsUnmapped);
}
