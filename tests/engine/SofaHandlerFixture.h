#pragma once

#include "engine/SofaHandler.h"
#include "MessagePump.h"
#include "SofaTestFiles.h"
#include "WarningRecorder.h"

/** A SOFA handler loading at 48 kHz, a folder for the files it loads and a record of the
    warnings it shows. */
struct SofaHandlerFixture
{
    SofaHandlerFixture() { handler.loaderThread.sampleRate = 48000.0; }

    /** Loads and waits for the callback; returns the filter length it was given. */
    int loadAndWait (const juce::String& path, int timeoutMs = 60000)
    {
        int length = -1;
        handler.loadSofa (path, [&] (int n) { length = n; });
        EXPECT_TRUE (pumpMessagesUntil ([&] { return length >= 0; }, timeoutMs)) << "the load did not end: " << path;
        return length;
    }

    SofaTestFiles files;
    WarningRecorder warnings;
    SofaHandler handler;
};
