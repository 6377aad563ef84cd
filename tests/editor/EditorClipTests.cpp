#include "EditorFixture.h"
#include "MouseEvents.h"

// The clip indicator as the editor drives it: lit by the refresh timer from the processor's
// clip flag, put out by a click.

using EditorClipIndicator = EditorFixture;

TEST_F (EditorClipIndicator, ContinuousClippingRelightsItAtTheNextTickAfterAClick)
{
    auto* led = editor->clipLed.get();
    ASSERT_NE (led, nullptr);

    tick();
    EXPECT_FALSE (led->isLit()) << "nothing clipped yet";

    processor->clipFlag = true;
    tick();
    EXPECT_TRUE (led->isLit());
    tick();
    EXPECT_TRUE (led->isLit()) << "stays lit however long ago the clip was";

    led->mouseDown (pressAt (*led, 10, 10));
    EXPECT_FALSE (led->isLit());
    EXPECT_FALSE (processor->clipFlag.load());

    // The audio thread keeps clipping.
    processor->clipFlag = true;
    tick();
    EXPECT_TRUE (led->isLit());
}

TEST_F (EditorClipIndicator, AClipWhileTheEditorWasClosedLightsItAtTheFirstTick)
{
    editor.reset();
    processor->clipFlag = true;

    openEditor();
    auto* led = editor->clipLed.get();
    ASSERT_NE (led, nullptr);
    EXPECT_FALSE (led->isLit()) << "starts unlit";

    tick();
    EXPECT_TRUE (led->isLit());
}
