/*
 * Opens a plug-in path by resolving it first, then sends a .vst3 bundle to openVst3Plugin, and
 * loads any other file with dlopen and picks the VST2 or Unity opener by the entry symbol it
 * exports. Once a module has opened, its optional query functions are looked up on the same
 * handle. The base-class defaults here report a request as unsupported (false, null or empty), so
 * each format overrides only what it offers. Without the module's queries, isBackgroundWorkSettled
 * answers true and getBlocksRenderedWithoutTheirData answers 0.
 */
#include "HostedPlugin.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>

// False tells the caller to do the conversion itself.
bool HostedPlugin::convertPlainValue (int, const juce::String&, float&)
{
    return false;
}

bool HostedPlugin::setMonoInput()
{
    return false;
}

bool HostedPlugin::setOffline()
{
    return false;
}

std::unique_ptr<juce::Component> HostedPlugin::openEditor (juce::Point<int>)
{
    return nullptr;
}

std::vector<HostedPlugin::ReportedEdit> HostedPlugin::takeReportedEdits()
{
    return {};
}

void HostedPlugin::idle (int milliseconds)
{
    // Runs the message loop on the calling thread for this many milliseconds.
    juce::MessageManager::getInstance()->runDispatchLoopUntil (milliseconds);
}

bool HostedPlugin::setProcessLevelUnknown()
{
    return false;
}

bool HostedPlugin::isBackgroundWorkSettled() const
{
    // A non-zero answer means settled, so a query returning 0 gives false.
    return settledQuery == nullptr || settledQuery() != 0;
}

int HostedPlugin::getBlocksRenderedWithoutTheirData() const
{
    return starvedBlocksQuery != nullptr ? starvedBlocksQuery() : 0;
}

HostedPlugin::SettledQuery findSettledQuery (void* libraryHandle)
{
    return reinterpret_cast<HostedPlugin::SettledQuery> (dlsym (libraryHandle, "zentrovaBackgroundWorkSettled"));
}

void findModuleQueries (HostedPlugin& plugin, void* libraryHandle)
{
    plugin.settledQuery = findSettledQuery (libraryHandle);
    plugin.starvedBlocksQuery = reinterpret_cast<HostedPlugin::CountQuery> (dlsym (libraryHandle, "zentrovaBlocksRenderedWithoutTheirData"));
}

//==============================================================================
std::unique_ptr<HostedPlugin> HostedPlugin::open (const juce::String& path)
{
    // Resolve "..", symbolic links and relative paths first, so that a bundle reached as
    // "Zentrova.vst3/Contents/x86_64-linux/../.." is still recognised by its name.
    char resolved[PATH_MAX];

    // An empty path is rejected without calling realpath; realpath fails for a file that does not
    // exist.
    if (path.isEmpty() || realpath (path.toRawUTF8(), resolved) == nullptr)
        throw HostError ("no such plug-in file: " + path);

    const juce::File file { juce::String (juce::CharPointer_UTF8 (resolved)) };

    if (file.isDirectory())
    {
        if (file.hasFileExtension ("vst3"))
            return openVst3Plugin (file);

        throw HostError (file.getFullPathName() + ": a directory, but not a .vst3 bundle");
    }

    // RTLD_LOCAL keeps the module's symbols out of the global scope, so its own copy of the
    // framework never binds to the host's.
    auto* handle = dlopen (file.getFullPathName().toRawUTF8(), RTLD_NOW | RTLD_LOCAL);

    if (handle == nullptr)
    {
        const juce::String reason (dlerror());
        throw HostError (file.getFullPathName() + ": not a loadable plug-in module ("
                         + reason.replaceCharacters ("\r\n", "  ") + ")");
    }

    std::unique_ptr<HostedPlugin> plugin;

    // VSTPluginMain is tried first, so a module exporting both entry points opens as VST2.
    if (auto* vst2Entry = dlsym (handle, "VSTPluginMain"))
        plugin = openVst2Plugin (file, handle, vst2Entry);
    else if (auto* unityEntry = dlsym (handle, "UnityGetAudioEffectDefinitions"))
        plugin = openUnityPlugin (file, handle, unityEntry);

    // The handle stays open on this path, because the queries are looked up from it.
    if (plugin != nullptr)
    {
        findModuleQueries (*plugin, handle);
        return plugin;
    }

    // The lookup has to happen before dlclose, while the handle is still valid; it turns a bare
    // VST3 shared object passed in place of its bundle into a specific message.
    const bool isVst3Module = dlsym (handle, "GetPluginFactory") != nullptr;
    dlclose (handle);

    if (isVst3Module)
        throw HostError (file.getFullPathName() + ": a VST3 module; pass the .vst3 bundle folder that holds it");

    throw HostError (file.getFullPathName() + ": exports neither VSTPluginMain nor UnityGetAudioEffectDefinitions");
}
