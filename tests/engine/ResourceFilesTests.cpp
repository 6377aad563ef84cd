/*
 * Checks how a module's resource folder is chosen, how the SOFA files in it are split into HRTF
 * and room lists, and how faults are reported. Each test gets a fresh directory at a temporary
 * file's path and lays out files in it with touch. Results are compared as paths relative to that
 * root, so the expected lists do not depend on where the root lies. The warning recorder collects
 * each warning shown, so tests can count them and read each one's title and text.
 */
#include "engine/ResourceFiles.h"
#include "WarningRecorder.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace
{
    struct ResourceFilesTest : ::testing::Test
    {
        juce::TemporaryFile temp;
        juce::File root;
        WarningRecorder warnings;

        void SetUp() override
        {
            // The temporary file's path is used as a directory name: SetUp creates it, and
            // TearDown removes it with everything beneath it.
            root = temp.getFile();
            ASSERT_TRUE (root.createDirectory());
        }

        void TearDown() override { root.deleteRecursively(); }

        // Creates any missing parent folders and writes one character, so every file made this way
        // exists as a non-empty regular file.
        juce::File touch (const juce::String& relativePath)
        {
            auto file = root.getChildFile (relativePath);
            EXPECT_TRUE (file.getParentDirectory().createDirectory());
            EXPECT_TRUE (file.replaceWithText ("x"));
            return file;
        }

        // Keeps the order of the input, so comparing these names also checks how the lists were
        // sorted.
        juce::StringArray relativeNames (const juce::Array<juce::File>& files) const
        {
            juce::StringArray names;
            for (const auto& f : files)
                names.add (f.getRelativePathFrom (root));
            return names;
        }
    };
}

TEST_F (ResourceFilesTest, FolderBesideTheModuleWinsOverTheBundleResources)
{
    // Contents/x86_64-linux/Zentrova.so inside a VST3 bundle
    const auto module = touch ("Zentrova.vst3/Contents/x86_64-linux/Zentrova.so");
    const auto resources = root.getChildFile ("Zentrova.vst3/Contents/Resources");
    const auto beside = root.getChildFile ("Zentrova.vst3/Contents/x86_64-linux/zentrova_plugin_data");

    ASSERT_TRUE (resources.createDirectory());
    // With only the bundle's Resources folder present, that folder is returned; once the folder
    // beside the module exists, it takes precedence.
    EXPECT_EQ (getResourceFolderForModule (module), resources);

    ASSERT_TRUE (beside.createDirectory());
    EXPECT_EQ (getResourceFolderForModule (module), beside);

    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (ResourceFilesTest, PlainFileNamedLikeTheDataFolderCountsAndHoldsNoFiles)
{
    const auto module = touch ("lib/Zentrova.so");
    const auto plainFile = touch ("lib/zentrova_plugin_data");

    const auto folder = getResourceFolderForModule (module);
    // A regular file with the data folder's name is accepted as the folder, and listing it gives
    // empty lists without a warning.
    EXPECT_EQ (folder, plainFile);
    EXPECT_TRUE (getHrtfFileListIn (folder).isEmpty());
    EXPECT_TRUE (getRoomFileListIn (folder).isEmpty());
    EXPECT_TRUE (warnings.get().empty());
}

TEST_F (ResourceFilesTest, NoFolderWarnsOnceNamingTheFoldersSearchedAndGivesEmptyLists)
{
    const auto module = touch ("lib/Zentrova.so");

    const auto folder = getResourceFolderForModule (module);
    // Ten more lookups while the folder is still missing must add no warning, because exactly one
    // is expected below.
    for (int i = 0; i < 10; ++i)
        getResourceFolderForModule (module);

    // The fallback is a Resources folder beside the module's own folder, and it is returned even
    // though it does not exist.
    EXPECT_EQ (folder, root.getChildFile ("Resources"));
    EXPECT_FALSE (folder.exists());
    EXPECT_TRUE (getHrtfFileListIn (folder).isEmpty());
    EXPECT_TRUE (getRoomFileListIn (folder).isEmpty());

    auto seen = warnings.get();
    ASSERT_EQ (seen.size(), 1u);
    EXPECT_EQ (seen[0].first, "OS resource path not defined");
    // The message names both places searched: first the data folder beside the module, then the
    // fallback.
    EXPECT_TRUE (seen[0].second.contains ("searched " + root.getChildFile ("lib/zentrova_plugin_data").getFullPathName() + " and "
                                          + folder.getFullPathName())) << seen[0].second;

    // Found, then gone again: a new fault, reported again.
    ASSERT_TRUE (folder.createDirectory());
    // Finding the folder ends the fault. Losing it again is a new fault: the two lookups after the
    // deletion add one warning between them, for two in all.
    EXPECT_EQ (getResourceFolderForModule (module), folder);
    ASSERT_TRUE (folder.deleteRecursively());
    getResourceFolderForModule (module);
    getResourceFolderForModule (module);
    EXPECT_EQ (warnings.get().size(), 2u);
}

TEST_F (ResourceFilesTest, ModuleOfTestCodeIsTheTestExecutable)
{
    char exe[4096] = {};
    // readlink does not terminate its output, hence the zeroed buffer, the byte held back and the
    // explicit length.
    const auto length = readlink ("/proc/self/exe", exe, sizeof (exe) - 1);
    ASSERT_GT (length, 0);
    EXPECT_EQ (getModuleFile(), juce::File (juce::String::fromUTF8 (exe, (int) length)));
}

TEST_F (ResourceFilesTest, ListsSplitByCaseSensitivePrefixesAndSortNaturallyByFullPath)
{
    // Prefixes are matched with case: lower-case room_ goes to the room list, while Room_ and
    // myroom_ count as HRTFs. The two lower-case model files are in neither list, but the
    // capitalised one is an HRTF. The extension is matched without case. Hidden files, files in
    // subfolders at any depth and non-ASCII names are listed, but notes.txt is not.
    for (const auto* name : { "hrtf10.sofa", "HRTF2.sofa", "Room_a.sofa", "myroom_a.sofa", "room_a.SOFA",
                              "room_b.sofa", "zentrova_itd_model.sofa", "zentrova_ild_model_48000.sofa",
                              "Zentrova_upper.sofa", ".hidden.sofa", "notes.txt", "sub/b.sofa",
                              "sub/deeper/a.sofa", "sub/room_z.sofa", "a set ä.sofa" })
        touch (juce::String::fromUTF8 (name));
    // A folder whose name ends in .sofa must not be listed.
    ASSERT_TRUE (root.getChildFile ("folder.sofa").createDirectory());

    // The order is natural and ignores case, by full path: HRTF2 comes before hrtf10, and the
    // files under sub/ sort between Room_a and the capitalised model file.
    EXPECT_EQ (relativeNames (getHrtfFileListIn (root)),
               juce::StringArray (juce::Array<juce::String> { ".hidden.sofa", juce::String::fromUTF8 ("a set ä.sofa"), "HRTF2.sofa",
                                                           "hrtf10.sofa", "myroom_a.sofa", "Room_a.sofa", "sub/b.sofa",
                                                           "sub/deeper/a.sofa", "Zentrova_upper.sofa" }));

    EXPECT_EQ (relativeNames (getRoomFileListIn (root)),
               juce::StringArray ({ "room_a.SOFA", "room_b.sofa", "sub/room_z.sofa" }));
}

TEST_F (ResourceFilesTest, FindFilesSortedOfAMissingFolderIsEmpty)
{
    // A missing folder gives an empty list rather than a failure.
    EXPECT_TRUE (findFilesSorted (root.getChildFile ("missing"), "*.sofa").isEmpty());
}

TEST_F (ResourceFilesTest, LoadErrorTitleCarriesTheNumberAndTheMessageThePath)
{
    const auto path = juce::String::fromUTF8 ("/some where/ä.sofa");
    // Without a reason, the text is the path alone. With a reason, the reason follows the path on
    // its own line, and the error number appears only in the title.
    showLoadError (path, -1);
    showLoadError ("/x.sofa", 10001, "why");

    const auto seen = warnings.get();
    ASSERT_EQ (seen.size(), 2u);
    EXPECT_EQ (seen[0].first, "failed to load file (err -1)");
    EXPECT_EQ (seen[0].second, path);
    EXPECT_EQ (seen[1].first, "failed to load file (err 10001)");
    EXPECT_EQ (seen[1].second, "/x.sofa\nwhy");
}
