#include "ResourceFiles.h"

#include "WarningBox.h"

#include <dlfcn.h>
#include <stdlib.h>
#include <sys/stat.h>

namespace
{
    const juce::String dataFolderName ("zentrova_plugin_data");
    const juce::String bundleResourcesName ("Resources");
    const juce::String modelPrefix ("zentrova_");
    const juce::String roomPrefix ("room_");

    bool nameStartsWith (const juce::File& file, const juce::String& prefix)
    {
        return file.getFileName().startsWith (prefix);
    }
}

juce::File getModuleFile()
{
    // dladdr on one of our own functions names the plug-in module when the code runs inside a
    // host, and the executable when it is linked into one.
    Dl_info info {};
    if (dladdr (reinterpret_cast<const void*> (&getModuleFile), &info) != 0 && info.dli_fname != nullptr)
    {
        if (char* resolved = realpath (info.dli_fname, nullptr))
        {
            const auto module = juce::File (juce::String::fromUTF8 (resolved));
            free (resolved);
            return module;
        }
    }

    return juce::File::getSpecialLocation (juce::File::currentExecutableFile);
}

juce::File getResourceFolderForModule (const juce::File& moduleFile)
{
    const auto moduleFolder = moduleFile.getParentDirectory();

    // Every file list walks this again, a dozen times while an instance is built and prepared:
    // a missing folder is reported once, until it is found again.
    const auto key = "no data folder for " + moduleFolder.getFullPathName();

    const auto besideModule = moduleFolder.getChildFile (dataFolderName);
    if (besideModule.getFullPathName().isNotEmpty() && besideModule.exists())
    {
        WarningBox::forget (key);
        return besideModule;
    }

    const auto bundleResources = moduleFolder.getParentDirectory().getChildFile (bundleResourcesName);

    if (bundleResources.exists())
        WarningBox::forget (key);
    else
        WarningBox::showOnce (key, "OS resource path not defined",
                              "no data folder: searched " + besideModule.getFullPathName() + " and "
                                  + bundleResources.getFullPathName()
                                  + "; the plug-in plays without HRTF, room and model files until one of them holds them");

    return bundleResources;
}

juce::File getResourceFolder()
{
    return getResourceFolderForModule (getModuleFile());
}

bool isRegularFile (const juce::File& file)
{
    struct stat info {};
    return file.getFullPathName().isNotEmpty() && stat (file.getFullPathName().toRawUTF8(), &info) == 0
        && S_ISREG (info.st_mode);
}

juce::Array<juce::File> findFilesSorted (juce::File folder, const juce::String& wildcard)
{
    juce::Array<juce::File> files;

    // The framework matches wildcards case-sensitively on Linux, so the walk takes every file and
    // the name test ignores case here. Symbolic links to folders that would lead back into the
    // walk are skipped, so a looping link cannot hang the caller.
    for (const auto& entry : juce::RangedDirectoryIterator (folder, true, "*", juce::File::findFiles,
                                                            juce::File::FollowSymlinks::noCycles))
    {
        const auto file = entry.getFile();
        if (file.getFileName().matchesWildcard (wildcard, true) && isRegularFile (file))
            files.add (file);
    }

    // Natural order without regard to case; names that differ only in case then fall back to a
    // case-sensitive comparison, so the order never depends on the walk.
    std::sort (files.begin(), files.end(), [] (const juce::File& a, const juce::File& b)
    {
        const auto& pathA = a.getFullPathName();
        const auto& pathB = b.getFullPathName();
        if (const auto natural = pathA.compareNatural (pathB, false); natural != 0)
            return natural < 0;
        return pathA.compare (pathB) < 0;
    });

    return files;
}

juce::Array<juce::File> getHrtfFileList()
{
    return getHrtfFileListIn (getResourceFolder());
}

juce::Array<juce::File> getRoomFileList()
{
    return getRoomFileListIn (getResourceFolder());
}

juce::Array<juce::File> getHrtfFileListIn (const juce::File& resourceFolder)
{
    juce::Array<juce::File> list;
    for (const auto& file : findFilesSorted (resourceFolder, "*.sofa"))
        if (! nameStartsWith (file, modelPrefix) && ! nameStartsWith (file, roomPrefix))
            list.add (file);
    return list;
}

juce::Array<juce::File> getRoomFileListIn (const juce::File& resourceFolder)
{
    juce::Array<juce::File> list;
    for (const auto& file : findFilesSorted (resourceFolder, "*.sofa"))
        if (nameStartsWith (file, roomPrefix))
            list.add (file);
    return list;
}

void showLoadError (const juce::String& path, int errorNumber, const juce::String& reason)
{
    const auto file = path.isNotEmpty() ? path : juce::String ("(no file)");
    WarningBox::show ("failed to load file (err " + juce::String (errorNumber) + ")",
                      reason.isEmpty() ? file : file + "\n" + reason);
}
