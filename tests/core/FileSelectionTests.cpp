/*
 * Checks how the processor picks HRTF and room files by list position, using a resource folder
 * beside the test executable that holds links to the shipped SOFA files. The fixture builds the
 * folder before the base set-up runs and deletes it after the processor is gone. The tests then
 * add state, change selector parameters and delete files under the running processor. The sorted
 * lists are three HRTF files (kemar_normal_pinna, rigid_sphere_analytic, zz_extra) and three rooms
 * (room_booth, room_mixing_room, room_studio).
 */
#include "ProcessorFixture.h"

#ifdef ZENTROVA_SHIPPED_RESOURCES

/** A resource folder beside the test executable, made of links to the shipped HRTF and room
    files, which a test can change under a running processor. */
class FileSelection : public ProcessorFixture
{
protected:
    void SetUp() override
    {
        // Starts from an empty folder, so links or files left over from an earlier run cannot
        // lengthen the lists.
        folder().deleteRecursively();
        ASSERT_TRUE (folder().createDirectory());

        for (auto* name : { "kemar_normal_pinna.sofa", "rigid_sphere_analytic.sofa", "room_booth.sofa",
                            "room_mixing_room.sofa", "room_studio.sofa" })
            link (name, name);

        // A second link to the KEMAR file under a name that sorts last, giving the HRTF list a
        // third entry that a test can delete without touching the shipped data.
        link ("kemar_normal_pinna.sofa", "zz_extra.sofa");   // a third HRTF file, removed later
        // Runs after the links exist, so the base set-up sees all six files.
        ProcessorFixture::SetUp();
    }

    void TearDown() override
    {
        // Releases the processor before its folder goes, so the folder is deleted only after
        // nothing of the test uses it.
        processor.reset();
        folder().deleteRecursively();
    }

    static juce::File folder()
    {
        return juce::File::getSpecialLocation (juce::File::currentExecutableFile).getSiblingFile ("zentrova_plugin_data");
    }

    static void link (const char* shippedName, const char* name)
    {
        const auto target = juce::File (ZENTROVA_SHIPPED_RESOURCES).getChildFile (shippedName);
        // The second argument lets an existing link of the same name be replaced.
        ASSERT_TRUE (target.createSymbolicLink (folder().getChildFile (name), true));
    }

    juce::File file (const char* name) const { return folder().getChildFile (name); }
};

TEST_F (FileSelection, EngineStartsWithTheSecondHrtfAndTheThirdRoom)
{
    EXPECT_EQ (processor->renderer.getHrtfPath(), file ("rigid_sphere_analytic.sofa"));
    EXPECT_EQ (processor->decoder.getHrtfPath(), file ("rigid_sphere_analytic.sofa"));
    EXPECT_EQ (processor->roomReverb.getRoomPath(), file ("room_studio.sofa"));
    // Both maxima are 3: three HRTF files and three rooms.
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I2")).getMaximum(), 3);
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I3")).getMaximum(), 3);
}

TEST_F (FileSelection, IdsSelectOneBasedPlacesInTheLists)
{
    setInt ("I2", 1);
    EXPECT_EQ (processor->renderer.getHrtfPath(), file ("kemar_normal_pinna.sofa"));
    EXPECT_EQ (processor->decoder.getHrtfPath(), file ("kemar_normal_pinna.sofa"));
    EXPECT_EQ (processor->getSelectedHrtfPath(), file ("kemar_normal_pinna.sofa").getFullPathName());

    setInt ("I3", 2);
    EXPECT_EQ (processor->roomReverb.getRoomPath(), file ("room_mixing_room.sofa"));

    // A state may ask for more files than the lists held when this processor was made.
    const juce::String xml ("<?xml version=\"1.0\" encoding=\"UTF-8\"?> <ZENTROVAPLUGINSETTINGS I2=\"7\"/>");
    juce::MemoryBlock block;
    juce::MemoryOutputStream out (block, false);
    // The state is this magic number, then the XML's byte count including its terminating zero
    // byte, then the XML itself.
    out.writeInt (0x21324356);
    out.writeInt ((int) xml.getNumBytesAsUTF8() + 1);
    out.write (xml.toRawUTF8(), xml.getNumBytesAsUTF8() + 1);
    out.flush();
    processor->setStateInformation (block.getData(), (int) block.getSize());
    // The requested 7 is held to the maximum fixed at construction, 3, which selects
    // zz_extra.sofa.
    EXPECT_EQ (dynamic_cast<CustomAudioParamInt&> (param ("I2")).getPlainValue(), 3);
    EXPECT_EQ (processor->renderer.getHrtfPath(), file ("zz_extra.sofa"));
}

TEST_F (FileSelection, FilesRemovedSinceConstructionSelectNothing)
{
    ASSERT_TRUE (file ("zz_extra.sofa").deleteFile());
    // 3 is still within the maximum fixed at construction, but its file no longer exists, so no
    // file is selected.
    setInt ("I2", 3);
    EXPECT_EQ (processor->renderer.getHrtfPath(), juce::File());
    EXPECT_EQ (processor->decoder.getHrtfPath(), juce::File());
    EXPECT_TRUE (processor->getSelectedHrtfPath().isEmpty());

    for (auto* room : { "room_booth.sofa", "room_mixing_room.sofa", "room_studio.sofa" })
        ASSERT_TRUE (file (room).deleteFile());

    setInt ("I3", 1);
    EXPECT_EQ (processor->roomReverb.getRoomPath(), juce::File());
}

#endif
