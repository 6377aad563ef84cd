#include "EditorFixture.h"

#ifndef ZENTROVA_SCREENSHOT_DIR
    #error "the build gives the folder for the screenshots"
#endif

namespace
{
    juce::Image snapshot (juce::Component& c)
    {
        return c.createComponentSnapshot (c.getLocalBounds(), true, 1.0f);
    }

    /** Writes an 8-bit RGBA PNG and reads back its header: width, height, bit depth, colour type. */
    std::array<int, 4> writePng (const juce::Image& image, const juce::File& file)
    {
        file.getParentDirectory().createDirectory();
        file.deleteFile();
        {
            juce::FileOutputStream out (file);
            juce::PNGImageFormat png;
            if (! out.openedOk() || ! png.writeImageToStream (image, out))
                return {};
        }

        juce::MemoryBlock bytes;
        file.loadFileAsData (bytes);
        if (bytes.getSize() < 26)
            return {};
        const auto* b = static_cast<const unsigned char*> (bytes.getData());
        const auto be32 = [b] (int at) { return (b[at] << 24) | (b[at + 1] << 16) | (b[at + 2] << 8) | b[at + 3]; };
        return { be32 (16), be32 (20), b[24], b[25] };
    }
}

using EditorPaint = EditorFixture;

TEST_F (EditorPaint, DrawsTheBackgroundPanelsAndLogo)
{
    const auto image = snapshot (*editor);
    ASSERT_EQ (image.getWidth(), 820);
    ASSERT_EQ (image.getHeight(), 400);

    const auto background = juce::Colour (0xff1f1f1f);
    EXPECT_EQ (image.getPixelAt (2, 150), background) << "left of the panels";
    EXPECT_EQ (image.getPixelAt (267, 350), background) << "between the lower panels";

    // The panels' outlines, 1.4 pixels wide, in white smoke.
    EXPECT_GT (image.getPixelAt (5, 150).getBrightness(), 0.4f) << "upper left panel";
    EXPECT_GT (image.getPixelAt (815, 150).getBrightness(), 0.4f) << "upper right panel";
    EXPECT_GT (image.getPixelAt (150, 395).getBrightness(), 0.4f) << "lower left panel";

    // Some of the logo's 54 x 67 pixels differ from the background.
    int logoPixels = 0;
    for (int y = 308; y < 308 + 67; ++y)
        for (int x = 743; x < 743 + 54; ++x)
            logoPixels += image.getPixelAt (x, y) != background ? 1 : 0;
    EXPECT_GT (logoPixels, 54 * 67 / 10);
}

//==============================================================================
// Pictures for a person to look at: the editor in both views with the source in a few places.

struct ScreenshotCase
{
    const char* position;
    float azimuth, elevation, distance, zoom;
};

class EditorScreenshots : public EditorFixture, public ::testing::WithParamInterface<ScreenshotCase>
{
};

TEST_P (EditorScreenshots, WritesTheTopAndRearViews)
{
    const auto& c = GetParam();
    const juce::File folder (ZENTROVA_SCREENSHOT_DIR);

    for (const auto& [view, name] : { std::pair { 0, "top" }, std::pair { 1, "rear" } })
    {
        showSource (view, c.azimuth, c.elevation, c.distance, c.zoom);
        tick();  // the controls follow the parameters
        // The view buttons show only what they were clicked to; light the one of this view.
        (view == 0 ? editor->topViewButton : editor->rearViewButton).setToggleState (true, juce::dontSendNotification);

        const auto file = folder.getChildFile (juce::String ("editor-") + name + "-" + c.position + ".png");
        const auto header = writePng (snapshot (*editor), file);
        EXPECT_EQ (header, (std::array<int, 4> { 820, 400, 8, 6 })) << file.getFullPathName();
    }
}

INSTANTIATE_TEST_SUITE_P (Positions,
                          EditorScreenshots,
                          ::testing::Values (ScreenshotCase { "front", 0.0f, 0.0f, 0.3f, 10.0f },
                                             ScreenshotCase { "right-above", 60.0f, 30.0f, 0.6f, 5.0f },
                                             ScreenshotCase { "behind-below", 150.0f, -40.0f, 2.0f, 2.0f },
                                             ScreenshotCase { "left-far", -90.0f, 10.0f, 4.0f, 0.5f }),
                          [] (const auto& testCase) { return juce::String (testCase.param.position).replaceCharacter ('-', '_').toStdString(); });
