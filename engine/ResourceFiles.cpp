#include "ResourceFiles.h"

// The resource folder search lands with SOFA loading; until then the plug-in sees no files.
juce::File getResourceFolder() { return {}; }
juce::Array<juce::File> getHrtfFileList() { return {}; }
juce::Array<juce::File> getRoomFileList() { return {}; }
