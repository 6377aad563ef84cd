#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "engine/WarningBox.h"

// Every test executable runs with JUCE initialised and this thread as the message thread, so
// timers, change messages and async callbacks can be driven with runDispatchLoopUntil.
int main (int argc, char** argv)
{
    ::testing::InitGoogleTest (&argc, argv);
    juce::ScopedJuceInitialiser_GUI juce;

    // Unit tests never open warning boxes, display or not; tests that look at warnings
    // install a sink of their own on top of this one.
    WarningBox::setSink (&WarningBox::print);
    return RUN_ALL_TESTS();
}
