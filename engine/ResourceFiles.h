#pragma once

#include <juce_core/juce_core.h>

/** The folder that holds the plug-in's SOFA files, or an empty File when there is none. */
juce::File getResourceFolder();

/** HRTF files of the resource folder, in natural order of their full paths. */
juce::Array<juce::File> getHrtfFileList();

/** Room files ("room_*.sofa") of the resource folder, in natural order of their full paths. */
juce::Array<juce::File> getRoomFileList();
