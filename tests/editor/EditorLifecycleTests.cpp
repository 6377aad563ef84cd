#include <malloc.h>

#include "EditorWindowFixture.h"
#include "editor/CustomLookAndFeel.h"

TEST (CustomLookAndFeelColours, TableAndDarkenedShades)
{
    const CustomLookAndFeel lookAndFeel;

    // Darkened as the framework darkens: each channel times 1 / 1.4, truncated.
    EXPECT_EQ (lookAndFeel.midColour.getARGB(), 0xff7f7f7fu);
    EXPECT_EQ (lookAndFeel.darkColour.getARGB(), 0xff404040u);
    EXPECT_EQ (lookAndFeel.backgroundColour.getARGB(), 0xff1f1f1fu);
    EXPECT_EQ (lookAndFeel.foregroundColour.getARGB(), 0xfffafafau);
    EXPECT_EQ (lookAndFeel.whiteColour.getARGB(), 0xffffffffu);
    EXPECT_EQ (lookAndFeel.redColour.getARGB(), 0xffb52b2bu);
    EXPECT_EQ (lookAndFeel.blueColour.getARGB(), 0xff2b5db5u);

    const std::pair<int, juce::uint32> table[] = {
        { 0x1005700, 0xff1f1f1f },   // window background
        { 0x1001300, 0xfffafafa },   // slider thumb
        { 0x1001310, 0xff7f7f7f },   // slider track
        { 0x1001200, 0xff404040 },   // slider background
        { 0x1001400, 0xffffffff },   // text box text
        { 0x1001700, 0xff1f1f1f },   // text box outline
        { 0x1001500, 0xff1f1f1f },   // text box background
        { 0x1001311, 0xffb2b2b2 },   // rotary fill
        { 0x1001312, 0xff404040 },   // rotary outline
        { 0x1000281, 0xffffffff },   // label text
        { 0x1000280, 0xff1f1f1f },   // label background
        { 0x1000100, 0xff202020 },   // text button off
        { 0x1000101, 0xffb52b2b },   // text button on
        { 0x1000102, 0xffffffff },   // text button text off
        { 0x1000103, 0xffffffff },   // text button text on
        { 0x1000c00, 0xffb2b2b2 },   // combo box outline
        { 0x1000b00, 0xff1f1f1f },   // combo box background
    };

    for (const auto& [id, colour] : table)
        EXPECT_EQ (lookAndFeel.findColour (id).getARGB(), colour) << std::hex << id;

    // Everything else is the framework's dark scheme.
    const juce::LookAndFeel_V4 framework;
    for (auto id : { (int) juce::ComboBox::textColourId, (int) juce::Slider::textBoxHighlightColourId,
                     (int) juce::PopupMenu::backgroundColourId })
        EXPECT_EQ (lookAndFeel.findColour (id), framework.findColour (id)) << std::hex << id;
}

TEST_F (EditorWindow, EditorInstallsItsColoursAsTheDefaultUntilItCloses)
{
    openEditor();
    auto& installed = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_NE (dynamic_cast<CustomLookAndFeel*> (&installed), nullptr);
    EXPECT_EQ (editor->bypassButton.findColour (juce::TextButton::buttonColourId).getARGB(), 0xff202020u);

    // A second editor supplies the default while both are open; when it closes, the framework's own.
    auto second = std::unique_ptr<juce::AudioProcessorEditor> (processor->createEditor());
    EXPECT_NE (&juce::LookAndFeel::getDefaultLookAndFeel(), &installed);
    second.reset();
    EXPECT_EQ (dynamic_cast<CustomLookAndFeel*> (&juce::LookAndFeel::getDefaultLookAndFeel()), nullptr);

    // The on colours set on single buttons stay.
    EXPECT_EQ (editor->topViewButton.findColour (juce::TextButton::buttonOnColourId).getARGB(), 0xff5a5a5au);
    EXPECT_EQ (editor->bypassButton.findColour (juce::TextButton::buttonColourId),
               juce::LookAndFeel_V4().findColour (juce::TextButton::buttonColourId));
}

TEST_F (EditorWindow, OpeningAndClosingAHundredTimesLeaksNothing)
{
    const auto windowsBefore = juce::Desktop::getInstance().getNumComponents();
    const auto heap = [] { return (long) mallinfo2().uordblks; };

    // Once first, for the caches the framework keeps (decoded images, fonts, glyphs); the
    // second time shows what an open editor holds.
    openEditor();
    deliverPending();
    editor.reset();
    deliverPending();
    const auto heapBefore = heap();
    openEditor();
    deliverPending();
    const auto heldByOneEditor = heap() - heapBefore;
    editor.reset();
    deliverPending();

    for (int i = 0; i < 100; ++i)
    {
        openEditor();
        deliverPending();
        editor.reset();
    }

    deliverPending();
    const auto growthPerOpen = (heap() - heapBefore) / 101;

    // The X client library keeps a little for every top-level window made and destroyed, ours
    // or not (under Xvfb about 0.7 kB for a bare desktop component and 5 kB for the help window
    // alone, which is as much as a whole editor's open and close costs), so the heap cannot come
    // back to the byte. A leaked editor, or any of its controls, windows or images, would cost
    // far more than this share of one.
    EXPECT_GT (heldByOneEditor, 100 * 1024);
    EXPECT_LT (growthPerOpen, heldByOneEditor / 16) << growthPerOpen << " bytes per open";
    RecordProperty ("heapGrowthPerOpen", (int) growthPerOpen);
    RecordProperty ("heapHeldByOneEditor", (int) heldByOneEditor);
    EXPECT_EQ (juce::Desktop::getInstance().getNumComponents(), windowsBefore);

    // The framework's default look-and-feel is back and usable by the next editor.
    auto& fallback = juce::LookAndFeel::getDefaultLookAndFeel();
    EXPECT_EQ (dynamic_cast<CustomLookAndFeel*> (&fallback), nullptr);
    EXPECT_EQ (fallback.findColour (juce::ResizableWindow::backgroundColourId),
               juce::LookAndFeel_V4().findColour (juce::ResizableWindow::backgroundColourId));

    openEditor();
    EXPECT_EQ (juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId).getARGB(),
               0xff1f1f1fu);
    const auto snapshot = editor->createComponentSnapshot (editor->getLocalBounds());
    EXPECT_EQ (snapshot.getPixelAt (2, 2).getARGB(), 0xff1f1f1fu);
}

//==============================================================================
TEST_F (EditorWindow, EmptyFileListsLeaveTheSelectorsEmpty)
{
    processor.reset();
    makeResourceFolder (std::initializer_list<const char*> {});
    processor = std::make_unique<PluginProcessor>();

    openEditor();
    deliverPending();
    EXPECT_EQ (editor->hrtfIdSelector.getNumItems(), 0);
    EXPECT_EQ (editor->roomIdSelector.getNumItems(), 0);
    EXPECT_EQ (editor->hrtfIdSelector.getSelectedId(), 0);
    EXPECT_EQ (editor->roomIdSelector.getSelectedId(), 0);
    EXPECT_EQ (editor->channelMappingSelector.getText(), "Stereo Downmix");

    tick();   // nothing to select, nothing breaks
    EXPECT_EQ (editor->hrtfIdSelector.getSelectedId(), 0);
    EXPECT_EQ (processor->getHrtfIdParam()->getPlainValue(), 1);
}

TEST_F (EditorWindow, HrtfIdBeyondTheListSelectsNothingAndTheParameterFallsToOne)
{
    // Three files when the processor was built, two when the window opens.
    processor.reset();
    makeResourceFolder (shippedFiles);
    ASSERT_TRUE (juce::File (ZENTROVA_SHIPPED_RESOURCES)
                     .getChildFile ("rigid_sphere_analytic.sofa")
                     .createSymbolicLink (folder().getChildFile ("zz_extra.sofa"), true));
    processor = std::make_unique<PluginProcessor>();
    hostSetsInt (*processor->getHrtfIdParam(), 3);
    ASSERT_EQ (processor->getHrtfIdParam()->getPlainValue(), 3);
    ASSERT_TRUE (folder().getChildFile ("zz_extra.sofa").deleteFile());

    HostRecorder host (*processor);
    openEditor();
    EXPECT_EQ (editor->hrtfIdSelector.getNumItems(), 2);
    EXPECT_EQ (editor->hrtfIdSelector.getSelectedId(), 0);

    deliverPending();
    EXPECT_EQ (processor->getHrtfIdParam()->getPlainValue(), 1);
    EXPECT_EQ (host.changesOf (*processor->getHrtfIdParam()), 1);

    tick();   // the next tick shows the value it now holds
    deliverPending();
    EXPECT_EQ (editor->hrtfIdSelector.getText(), "kemar_normal_pinna");
}

//==============================================================================
// The editor at default parameters, as the README shows it (docs/editor.png).
class EditorScreenshot : public EditorWindow
{
protected:
    juce::Image renderAtDefaults()
    {
        openEditor();
        deliverPending();
        tick();
        deliverPending();
        return editor->createComponentSnapshot (editor->getLocalBounds(), true, 1.0f);
    }
};

// Written to the build tree for a look; scripts/screenshot.sh copies it to docs/.
TEST_F (EditorScreenshot, AtDefaultParameters)
{
    const auto image = renderAtDefaults();
    ASSERT_EQ (image.getWidth(), 820);
    ASSERT_EQ (image.getHeight(), 400);

    const juce::File file (ZENTROVA_SCREENSHOT_DIR "/editor.png");
    ASSERT_TRUE (file.getParentDirectory().createDirectory());
    file.deleteFile();
    {
        juce::FileOutputStream out (file);
        ASSERT_TRUE (out.openedOk());
        ASSERT_TRUE (juce::PNGImageFormat().writeImageToStream (image, out));
    }

    const auto reloaded = juce::ImageFileFormat::loadFrom (file);
    ASSERT_TRUE (reloaded.isValid());
    EXPECT_EQ (reloaded.getBounds(), image.getBounds());

    struct Probe
    {
        int x, y;
        juce::uint32 argb;
        const char* what;
    };

    const Probe probes[] = {
        { 2, 2, 0xff1f1f1f, "background" },
        { 818, 398, 0xff1f1f1f, "background" },
        { 16, 251, 0xff5a5a5a, "Top, on at the default view" },
        { 575, 334, 0xff5a5a5a, "2D, on at the default order" },
        { 16, 275, 0xff202020, "Rear, off" },
        { 14, 371, 0xff202020, "Bypass, off" },
    };

    for (const auto& p : probes)
        EXPECT_EQ (reloaded.getPixelAt (p.x, p.y).getARGB(), p.argb) << p.what << " at " << p.x << ", " << p.y;
}

// The README's picture is the editor as it draws today, pixel for pixel.
TEST_F (EditorScreenshot, DocsPictureMatchesTheEditor)
{
    const auto image = renderAtDefaults();
    const auto docs = juce::ImageFileFormat::loadFrom (juce::File (ZENTROVA_DOCS_SCREENSHOT));
    ASSERT_TRUE (docs.isValid()) << ZENTROVA_DOCS_SCREENSHOT " is missing: run scripts/screenshot.sh";
    ASSERT_EQ (docs.getBounds(), image.getBounds()) << "run scripts/screenshot.sh to refresh " ZENTROVA_DOCS_SCREENSHOT;

    int differing = 0;
    for (int y = 0; y < image.getHeight(); ++y)
        for (int x = 0; x < image.getWidth(); ++x)
            differing += image.getPixelAt (x, y).getARGB() != docs.getPixelAt (x, y).getARGB() ? 1 : 0;

    EXPECT_EQ (differing, 0) << differing << " pixels of " ZENTROVA_DOCS_SCREENSHOT " differ from the editor at default "
                             "parameters: run scripts/screenshot.sh to refresh it";
}
