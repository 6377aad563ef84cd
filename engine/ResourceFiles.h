#pragma once

#include <juce_core/juce_core.h>

/** The folder that holds the plug-in's SOFA files: "zentrova_plugin_data" beside the plug-in
    module, else "Resources" in the parent of the module's folder (the VST3 bundle's Contents).
    When neither exists, returns the "Resources" candidate anyway, and the first time (until the
    folder is found again) shows the "OS resource path not defined" warning naming both folders
    searched. Walks the disk on every call.
    [any thread]
*/
juce::File getResourceFolder();

/** getResourceFolder's rule for a given module file, so that it can be tried on any folder.
    [any thread]
*/
juce::File getResourceFolderForModule (const juce::File& moduleFile);

/** The shared object (or executable) that holds this code. [any thread] */
juce::File getModuleFile();

/** Whether the path names a regular file, or a link to one: not a folder, named pipe, device or
    socket, which the framework counts as files but which can block a reader for good.
    [any thread]
*/
bool isRegularFile (const juce::File& file);

/** Every regular file under the folder, recursively, whose name matches the wildcard without
    regard to case (hidden files included; folders, pipes and devices not), in natural order of
    the full paths without regard to case.
    [any thread]
*/
juce::Array<juce::File> findFilesSorted (juce::File folder, const juce::String& wildcard);

/** HRTF files of the resource folder: every "*.sofa" whose name starts with neither "zentrova_"
    nor "room_" (both tested case-sensitively), in the order of findFilesSorted.
    [any thread]
*/
juce::Array<juce::File> getHrtfFileList();

/** Room files ("room_*.sofa", prefix tested case-sensitively) of the resource folder, in the
    order of findFilesSorted.
    [any thread]
*/
juce::Array<juce::File> getRoomFileList();

/** getHrtfFileList and getRoomFileList for a given resource folder. [any thread] */
juce::Array<juce::File> getHrtfFileListIn (const juce::File& resourceFolder);
juce::Array<juce::File> getRoomFileListIn (const juce::File& resourceFolder);

/** Shows the "failed to load file (err N)" warning without waiting. Its message is the path
    ("(no file)" when empty), then on a line of its own the reason, when given: what the user
    can act on, such as libmysofa's error in words or which check refused the file with what
    value. [any thread]
*/
void showLoadError (const juce::String& path, int errorNumber, const juce::String& reason = {});
