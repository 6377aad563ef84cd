#pragma once

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wnon-virtual-dtor"
#include <pluginterfaces/base/funknown.h>
#pragma GCC diagnostic pop

/** Puts the framework's edit controller behind a wrapper whose editor views each give the
    framework a run loop of their own (see Vst3EditorViews.cpp). Takes over the one reference
    to the controller that the caller holds and returns the wrapper with one reference, or null
    (the controller released) when the controller lacks the edit-controller interface. */
Steinberg::FUnknown* wrapEditControllerViews (Steinberg::FUnknown* frameworkController);
