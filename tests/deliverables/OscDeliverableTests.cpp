// The OSC query answered by the VST3 deliverable to a client built on another OSC library
// (liblo's command-line tools), with the instance held by "zentrova-host run" as a host
// holds a running session.

#include "deliverables/BackgroundProgram.h"

#include <gtest/gtest.h>

using namespace background;

TEST (OscDeliverable, LibloClientGetsTheSelectedHrtfFromARunningVst3)
{
    ASSERT_TRUE (onPath ("oscsend") && onPath ("oscdump")) << "liblo-tools missing: run scripts/setup.sh tests";

    juce::TemporaryFile dumpFile (".txt"), hostFile (".txt");

    Background dump ({ "oscdump", "-L", "3861" }, dumpFile.getFile());
    ASSERT_TRUE (dump.started());

    Background host ({ ZENTROVA_HOST_PATH, "run", ZENTROVA_VST3_PATH, "--seconds", "8", "--set", "HRTF ID=1" },
                     hostFile.getFile());
    ASSERT_TRUE (host.started());
    ASSERT_TRUE (pollUntil ([&] { return hostFile.getFile().loadFileAsString().contains ("running"); }, 30000))
        << hostFile.getFile().loadFileAsString();

    // Asked again until the dump shows a reply: the listener may still be starting.
    const auto replied = pollUntil ([&]
    {
        std::system ("oscsend localhost 3860 /get/hrtfFile i 7 > /dev/null 2>&1");
        juce::Thread::sleep (200);
        return dumpFile.getFile().loadFileAsString().contains ("/zentrova/hrtf");
    }, 6000);

    EXPECT_TRUE (replied);

    const auto lines = juce::StringArray::fromLines (dumpFile.getFile().loadFileAsString().trim());

    for (auto& line : lines)
        EXPECT_TRUE (line.endsWith ("/zentrova/hrtf s \"kemar_normal_pinna.sofa\"")) << line;

    EXPECT_EQ (host.wait(), 0) << hostFile.getFile().loadFileAsString();
    EXPECT_TRUE (hostFile.getFile().loadFileAsString().contains ("stopped"));
}
