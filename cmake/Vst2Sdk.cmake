# The VST2 wrapper compiles against Debian's free VST 2.4 headers (fst-dev), which install
# themselves as pluginterfaces/vst2.x through the alternatives system. The preset-bank layout
# they lack lives in targets/vst2compat, searched first, so both sets resolve side by side.
find_path (ZENTROVA_VST2_SDK_ROOT
    NAMES pluginterfaces/vst2.x/aeffectx.h
    PATHS /usr/include
    NO_DEFAULT_PATH)

if (NOT ZENTROVA_VST2_SDK_ROOT)
    message (FATAL_ERROR "pluginterfaces/vst2.x/aeffectx.h not found: run scripts/setup.sh (package fst-dev)")
endif()

juce_set_vst2_sdk_path ("${ZENTROVA_VST2_SDK_ROOT}")
set (ZENTROVA_VST2_COMPAT_DIR "${CMAKE_SOURCE_DIR}/targets/vst2compat")
