// The VST3 and VST2 editors as a host opens them, on an X server without a window manager: an
// Xvfb of the test's own, so that no desktop the tests happen to run on changes what they see.
// The host is this process (zentrova-host's library, with its own framework copy, as a JUCE-based
// host); what the user would see is read from the X server over a connection of the test's own,
// and the mouse is moved and clicked through the server's XTEST extension.

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "EditorWindows.h"
#include "HostedPlugin.h"

// After the framework's headers, whose names Xlib's macros would hit.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

namespace
{
    /** Starts an Xvfb for this process and points DISPLAY at it, before anything in the process
        opens a display. It ends with the process (a parent-death signal), after every framework
        copy has closed its connection. Its number is 400 or above: a module in a process
        without a display falls back to ":0.0", and a test running beside this one must not
        reach this server there and be cut off when it ends. */
    bool startPrivateXServer()
    {
        static const bool started = []
        {
            for (int candidate = 400; candidate < 500; ++candidate)
            {
                int fds[2];
                if (pipe (fds) != 0)
                    return false;

                // Made before the fork: the child of a process with threads may only make
                // async-signal-safe calls, and an allocation there can wait forever for a lock
                // (the sanitizers' allocator) that another thread held at the fork.
                const auto display = ":" + std::to_string (candidate);
                const auto fd = std::to_string (fds[1]);

                const auto child = fork();
                if (child < 0)
                    return false;

                if (child == 0)
                {
                    prctl (PR_SET_PDEATHSIG, SIGTERM);
                    close (fds[0]);
                    execlp ("Xvfb", "Xvfb", display.c_str(), "-displayfd", fd.c_str(), "-screen", "0", "1280x1024x24",
                            "-nolisten", "tcp", "-noreset", (char*) nullptr);
                    _exit (127);
                }

                close (fds[1]);
                std::string number;
                char c = 0;
                while (read (fds[0], &c, 1) == 1 && c != '\n')
                    number += c;
                close (fds[0]);

                if (! number.empty())
                {
                    setenv ("DISPLAY", (":" + number).c_str(), 1);
                    return true;
                }

                // Taken by another server (or no Xvfb at all): that one has ended; try the next.
                waitpid (child, nullptr, 0);
            }

            return false;
        }();

        return started;
    }

    /** The test's own view of the X server. */
    struct ServerView
    {
        ServerView() : display (XOpenDisplay (nullptr)) {}
        ~ServerView()
        {
            if (display != nullptr)
                XCloseDisplay (display);
        }

        /** Top-level windows titled so, whatever their state. */
        std::vector<Window> windowsNamed (const char* title) const
        {
            return windowsTitled ([&] (const juce::String& name) { return name == title; });
        }

        /** Top-level windows whose title passes the test, whatever their state. */
        std::vector<Window> windowsTitled (const std::function<bool (const juce::String&)>& matches) const
        {
            std::vector<Window> found;
            Window root = 0, parent = 0, *children = nullptr;
            unsigned int count = 0;

            if (XQueryTree (display, DefaultRootWindow (display), &root, &parent, &children, &count) == 0)
                return found;

            for (unsigned int i = 0; i < count; ++i)
            {
                XTextProperty name {};
                if (XGetWMName (display, children[i], &name) != 0 && name.value != nullptr)
                {
                    if (matches (juce::String (juce::CharPointer_UTF8 ((const char*) name.value))))
                        found.push_back (children[i]);
                    XFree (name.value);
                }
            }

            if (children != nullptr)
                XFree (children);

            return found;
        }

        int mapState (Window window) const
        {
            XWindowAttributes attributes {};
            return XGetWindowAttributes (display, window, &attributes) != 0 ? attributes.map_state : -1;
        }

        juce::Colour pixelAt (juce::Point<int> p) const
        {
            auto* image = XGetImage (display, DefaultRootWindow (display), p.x, p.y, 1, 1, AllPlanes, ZPixmap);
            if (image == nullptr)
                return {};
            const auto pixel = XGetPixel (image, 0, 0);
            XDestroyImage (image);
            return juce::Colour ((juce::uint8) ((pixel >> 16) & 0xff), (juce::uint8) ((pixel >> 8) & 0xff), (juce::uint8) (pixel & 0xff));
        }

        void click (juce::Point<int> p) const
        {
            XTestFakeMotionEvent (display, -1, p.x, p.y, CurrentTime);
            XTestFakeButtonEvent (display, 1, True, CurrentTime);
            XTestFakeButtonEvent (display, 1, False, CurrentTime);
            XSync (display, False);
        }

        Display* const display;
    };

    /** Runs the host's message loop until the condition holds, for at most 20 s. */
    bool waitFor (const std::function<bool()>& condition)
    {
        const auto end = juce::Time::getMillisecondCounter() + 20000;

        while (! condition())
        {
            if (juce::Time::getMillisecondCounter() > end)
                return false;

            juce::MessageManager::getInstance()->runDispatchLoopUntil (10);
        }

        return true;
    }

    constexpr auto helpTitle = "Zentrova Info";

    // Editor coordinates, from the editor's fixed layout.
    const juce::Point<int> infoButtonCentre { 767, 274 };
    const juce::Point<int> bypassButtonInside { 20, 371 };   // left of its text

    bool isRed (juce::Colour c) { return c.getRed() > 150 && c.getGreen() < 80 && c.getBlue() < 80; }
}

//==============================================================================
class EditorDeliverable : public ::testing::TestWithParam<const char*>
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE (startPrivateXServer()) << "Xvfb could not be started";
        screen = std::make_unique<ServerView>();
        ASSERT_NE (screen->display, nullptr);
        int event = 0, error = 0, major = 0, minor = 0;
        ASSERT_TRUE (XTestQueryExtension (screen->display, &event, &error, &major, &minor));

        // As a host does at start-up, before any plug-in is loaded.
        EditorWindows::installHostErrorHandler();
    }

    std::unique_ptr<HostedPlugin> load()
    {
        auto plugin = HostedPlugin::open (GetParam());
        plugin->prepare (48000.0, 256);
        return plugin;
    }

    /** Whether the help window's native window exists, as the editor makes it at once. */
    bool helpWindowExists() const { return ! screen->windowsNamed (helpTitle).empty(); }

    int helpWindowState() const
    {
        const auto windows = screen->windowsNamed (helpTitle);
        return windows.size() == 1 ? screen->mapState (windows.front()) : -1;
    }

    std::unique_ptr<ServerView> screen;
};

TEST_P (EditorDeliverable, OpensTwentyTimesWithTheHelpWindowHiddenUntilInfoToggles)
{
    auto plugin = load();
    const juce::Point<int> origin { 40, 40 };

    for (int round = 0; round < 20; ++round)
    {
        SCOPED_TRACE ("opening " + std::to_string (round + 1));
        auto window = plugin->openEditor (origin);
        ASSERT_NE (window, nullptr);

        ASSERT_TRUE (waitFor ([&] { return helpWindowExists(); }));
        // Give anything that would map it time to do so.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (50);
        EXPECT_EQ (helpWindowState(), IsUnmapped) << "the help window shows before INFO was clicked";

        screen->click (origin + infoButtonCentre);
        EXPECT_TRUE (waitFor ([&] { return helpWindowState() == IsViewable; })) << "the first click on INFO shows nothing";

        screen->click (origin + infoButtonCentre);
        EXPECT_TRUE (waitFor ([&] { return helpWindowState() == IsUnmapped; })) << "the second click on INFO hides nothing";

        window.reset();
        EXPECT_TRUE (waitFor ([&] { return ! helpWindowExists(); })) << "the help window outlives its editor";
    }

    // The host is still here, and so is its own connection to the server.
    EXPECT_NE (XSync (screen->display, False), 0);
}

TEST_P (EditorDeliverable, ClosingOneEditorLeavesAnotherRepaintingAndAnsweringClicks)
{
    auto first = load();
    auto second = load();

    const juce::Point<int> firstOrigin { 0, 0 }, secondOrigin { 0, 500 };
    auto firstWindow = first->openEditor (firstOrigin);
    auto secondWindow = second->openEditor (secondOrigin);
    ASSERT_NE (firstWindow, nullptr);
    ASSERT_NE (secondWindow, nullptr);
    ASSERT_TRUE (waitFor ([&] { return screen->windowsNamed (helpTitle).size() == 2; }));

    // Both editors drawn: the "Bypass" toggle is off, so not red.
    ASSERT_TRUE (waitFor ([&] { return screen->pixelAt (secondOrigin + bypassButtonInside).getBrightness() > 0.05f; }));
    ASSERT_FALSE (isRed (screen->pixelAt (secondOrigin + bypassButtonInside)));

    firstWindow.reset();
    ASSERT_TRUE (waitFor ([&] { return screen->windowsNamed (helpTitle).size() == 1; }));
    second->takeReportedEdits();

    screen->click (secondOrigin + bypassButtonInside);

    std::vector<HostedPlugin::ReportedEdit> edits;
    EXPECT_TRUE (waitFor ([&]
    {
        for (auto& edit : second->takeReportedEdits())
            edits.push_back (edit);
        return ! edits.empty();
    })) << "the click on the remaining editor never reached the host";

    ASSERT_FALSE (edits.empty());
    EXPECT_EQ (edits.back().index, 0) << "\"Bypass\" is the first parameter";
    EXPECT_EQ (edits.back().normalisedValue, 1.0f);

    EXPECT_TRUE (waitFor ([&] { return isRed (screen->pixelAt (secondOrigin + bypassButtonInside)); }))
        << "the remaining editor did not repaint the toggle it switched on";
}

TEST_P (EditorDeliverable, AHostSwitchShowsOnItsToggleAndIsNotWrittenBack)
{
    // The switch acts when the host sets it; the open editor only shows it, and so reports no
    // edit of its own to the host, on the tick that shows it or later.
    auto plugin = load();
    const juce::Point<int> origin { 40, 40 };
    auto window = plugin->openEditor (origin);
    ASSERT_NE (window, nullptr);
    ASSERT_TRUE (waitFor ([&] { return screen->pixelAt (origin + bypassButtonInside).getBrightness() > 0.05f; }));
    plugin->takeReportedEdits();

    plugin->setParameter (0, 1.0f);   // "Bypass"
    EXPECT_EQ (plugin->getParameter (0), 1.0f);
    ASSERT_TRUE (waitFor ([&] { return isRed (screen->pixelAt (origin + bypassButtonInside)); }))
        << "the editor did not show the host's change";

    for (auto& edit : plugin->takeReportedEdits())
        EXPECT_NE (edit.index, 0) << "the editor wrote the host's change back as an edit";
}

namespace
{
    /** A copy of the module alone in a new folder, with no resource folder to find: a module of
        its own, not the one loaded from the build. Returns what a host opens: the bundle or the
        shared object. */
    juce::File copyModuleAlone (const juce::String& original, const juce::File& folder)
    {
        const auto isVst3 = original.endsWith (".vst3");
        const auto module = isVst3 ? juce::File (original).getChildFile ("Contents/x86_64-linux/Zentrova.so") : juce::File (original);
        const auto copy = isVst3 ? folder.getChildFile ("Zentrova.vst3/Contents/x86_64-linux/Zentrova.so") : folder.getChildFile ("Zentrova.so");
        EXPECT_TRUE (copy.getParentDirectory().createDirectory());
        EXPECT_TRUE (module.copyFileTo (copy));
        return isVst3 ? folder.getChildFile ("Zentrova.vst3") : copy;
    }

    bool isWarningTitle (const juce::String& title)
    {
        return title == "OS resource path not defined" || title.startsWith ("failed to load file (err ");
    }

    int parameterIndex (HostedPlugin& plugin, const juce::String& name)
    {
        for (int i = 0; i < plugin.getNumParameters(); ++i)
            if (plugin.getParameterInfo (i).name == name)
                return i;
        return -1;
    }
}

TEST_P (EditorDeliverable, AWarningBoxLeavesTheHostRunning)
{
    // The processor warns with a box as it is built.
    const auto folder = juce::File::createTempFile ("zentrova-warning");
    ASSERT_TRUE (folder.createDirectory());
    const auto copy = copyModuleAlone (GetParam(), folder);

    {
        auto plugin = HostedPlugin::open (copy.getFullPathName());
        constexpr auto warning = "OS resource path not defined";
        EXPECT_TRUE (waitFor ([&]
        {
            const auto boxes = screen->windowsNamed (warning);
            return ! boxes.empty() && screen->mapState (boxes.front()) == IsViewable;
        })) << "no warning box on the screen";

        // Time for anything the box does on the server to come back as an error.
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        EXPECT_NE (XSync (screen->display, False), 0);
    }

    folder.deleteRecursively();
}

TEST_P (EditorDeliverable, WithoutItsDataFolderOneWarningWindowAndEveryFailureInTheLog)
{
    const auto folder = juce::File::createTempFile ("zentrova-warnings");
    ASSERT_TRUE (folder.createDirectory());
    const auto copy = copyModuleAlone (GetParam(), folder);

    const auto warningWindows = [&] { return screen->windowsTitled (isWarningTitle).size(); };
    size_t mostAtOnce = 0;
    int blocks = 0;

    ::testing::internal::CaptureStderr();
    {
        auto plugin = HostedPlugin::open (copy.getFullPathName());
        const auto hrtf = parameterIndex (*plugin, "HRTF ID"), room = parameterIndex (*plugin, "Room ID");
        ASSERT_GE (hrtf, 0);
        ASSERT_GE (room, 0);

        // A host trying rates, the user trying sets and rooms: every load fails.
        juce::AudioBuffer<float> block (2, 256);
        int round = 0;
        for (const auto rate : { 44100.0, 48000.0, 22050.0, 96000.0, 192000.0 })
        {
            plugin->prepare (rate, 256);

            for (const auto value : { 0.0f, 0.5f, 1.0f })
            {
                plugin->setParameter ((round++ % 2) == 0 ? hrtf : room, value);
                block.clear();
                plugin->process (block);
                ++blocks;
                juce::MessageManager::getInstance()->runDispatchLoopUntil (30);
                mostAtOnce = std::max (mostAtOnce, warningWindows());
            }
        }

        EXPECT_TRUE (waitFor ([&] { return warningWindows() > 0; })) << "no warning window at all";
        juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
        mostAtOnce = std::max (mostAtOnce, warningWindows());
    }
    const auto log = juce::StringArray::fromLines (juce::String (::testing::internal::GetCapturedStderr()));

    EXPECT_EQ (mostAtOnce, 1u) << "warning windows open at once";

    // The log has every failure, each with its file (or that there was none) and the reason.
    juce::StringArray failures, folderWarnings;
    for (const auto& line : log)
    {
        if (line.startsWith ("Zentrova warning: failed to load file (err "))
            failures.add (line);
        else if (line.startsWith ("Zentrova warning: OS resource path not defined"))
            folderWarnings.add (line);
    }

    EXPECT_GT (failures.size(), 10) << log.joinIntoString ("\n");
    for (const auto& line : failures)
    {
        const auto afterTitle = line.fromFirstOccurrenceOf ("): ", false, false);
        EXPECT_TRUE (afterTitle.startsWith ("/") || afterTitle.startsWith ("(no file): no file given")) << line;
        EXPECT_TRUE (afterTitle.contains (": ")) << "no reason: " << line;
    }

    // Once for each time the framework starts in the module: the VST3 host builds an instance
    // of its own first, to read what the module offers, and closes it, and its window with it.
    const auto moduleFolder = copy.getFullPathName().endsWith (".vst3") ? copy.getChildFile ("Contents/x86_64-linux") : copy.getParentDirectory();
    const auto searched = "searched " + moduleFolder.getChildFile ("zentrova_plugin_data").getFullPathName() + " and "
                        + moduleFolder.getParentDirectory().getChildFile ("Resources").getFullPathName();
    int ofTheModule = 0;
    for (const auto& line : folderWarnings)
        ofTheModule += line.contains (searched) ? 1 : 0;
    EXPECT_GE (ofTheModule, 1) << folderWarnings.joinIntoString ("\n");
    EXPECT_LE (ofTheModule, 2) << folderWarnings.joinIntoString ("\n");

    RecordProperty ("figures", (juce::String (failures.size()) + " failures logged over " + juce::String (blocks) + " blocks at 5 rates, at most "
                                + juce::String ((int) mostAtOnce) + " warning window open at once").toStdString());
    std::cout << failures.size() << " failures logged, at most " << mostAtOnce << " warning window at once; first lines:\n";
    for (int i = 0; i < std::min (4, log.size()); ++i)
        std::cout << "  " << log[i] << "\n";

    folder.deleteRecursively();
}

INSTANTIATE_TEST_SUITE_P (Formats, EditorDeliverable, ::testing::Values (ZENTROVA_VST3_PATH, ZENTROVA_VST2_PATH),
                          [] (const auto& testCase) { return juce::String (testCase.param).endsWith (".vst3") ? "VST3" : "VST2"; });
