/*
 * Checks that, with no display and the default sink restored, a warning raised on a worker thread
 * reaches standard error as "title: message" once the message loop has run. The test's own sink is
 * put back before the assertion, whatever was captured.
 */
#include "engine/WarningBox.h"
#include "MessagePump.h"

#include <gtest/gtest.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <thread>

TEST (WarningBoxThreads, HeadlessWarningFromAnotherThreadGoesToStandardError)
{
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr)
        GTEST_SKIP() << "a display is open; the warning would become a window";

    auto testSink = WarningBox::setSink ({});   // the plug-in's own path, not the tests' printer
    ::testing::internal::CaptureStderr();
    std::thread ([] { WarningBox::show ("failed to load file (err 7)", "/tmp/a.sofa"); }).join();
    // Pumps the message loop so output handed to the message thread is written before the capture
    // ends.
    pumpMessagesFor (100);
    const auto text = ::testing::internal::GetCapturedStderr();
    WarningBox::setSink (std::move (testSink));

    EXPECT_NE (text.find ("failed to load file (err 7): /tmp/a.sofa"), std::string::npos) << text;
}
