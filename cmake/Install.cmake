# Where `cmake --install` puts the three modules, and the Debian package CPack makes of them.
# The data exist once, in share/zentrova; each module's data folder is a relative link to it,
# where the module looks for its data: inside the VST3 bundle, and beside the VST2 and the
# Unity module.
#
#   data:  share/zentrova/*.sofa
#   VST3:  lib/vst3/Zentrova.vst3 (Contents/Resources -> ../../../../share/zentrova)
#   VST2:  lib/lxvst/Zentrova.so, lib/lxvst/zentrova_plugin_data -> ../../share/zentrova
#   Unity: lib/zentrova/unity/audioplugin_Zentrova.so,
#          lib/zentrova/unity/zentrova_plugin_data -> ../../../share/zentrova
#
# The Unity module is not used from there: a project copies the module and the folder's
# contents into its Assets/Plugins/x86_64/. The build's own module folders keep real copies of
# the data, so a module copied by hand from there still finds them.

set (artefacts "${CMAKE_BINARY_DIR}/targets/Zentrova_artefacts/$<CONFIG>")

install (DIRECTORY "${artefacts}/VST/zentrova_plugin_data/" DESTINATION share/zentrova)

# The modules go through install (TARGETS) so that `cmake --install --strip` and CPack strip them.
install (TARGETS Zentrova_VST3 LIBRARY DESTINATION lib/vst3/Zentrova.vst3/Contents/x86_64-linux)
install (TARGETS Zentrova_VST LIBRARY DESTINATION lib/lxvst)
install (TARGETS Zentrova_Unity LIBRARY DESTINATION lib/zentrova/unity)

# The links are made here and installed as links (file (INSTALL) copies a link, not its target).
set (dataLinks "${CMAKE_BINARY_DIR}/data_links")
foreach (link IN ITEMS "vst3|../../../../share/zentrova|lib/vst3/Zentrova.vst3/Contents|Resources"
                       "lxvst|../../share/zentrova|lib/lxvst|zentrova_plugin_data"
                       "unity|../../../share/zentrova|lib/zentrova/unity|zentrova_plugin_data")
    string (REPLACE "|" ";" link "${link}")
    list (GET link 0 folder)
    list (GET link 1 target)
    list (GET link 2 destination)
    list (GET link 3 name)
    file (MAKE_DIRECTORY "${dataLinks}/${folder}")
    file (CREATE_LINK "${target}" "${dataLinks}/${folder}/${name}" SYMBOLIC)
    install (FILES "${dataLinks}/${folder}/${name}" DESTINATION "${destination}")
endforeach()

install (FILES LICENSE NOTICE README.md DESTINATION share/doc/zentrova)
install (FILES packaging/copyright DESTINATION share/doc/zentrova)

# Debian wants the changelog compressed at the highest level, without a name or time stamp.
find_program (GZIP_PROGRAM gzip REQUIRED)
add_custom_command (
    OUTPUT "${CMAKE_BINARY_DIR}/changelog.gz"
    COMMAND "${GZIP_PROGRAM}" -9 -n -c "${CMAKE_SOURCE_DIR}/packaging/changelog" > "${CMAKE_BINARY_DIR}/changelog.gz"
    DEPENDS "${CMAKE_SOURCE_DIR}/packaging/changelog"
    COMMENT "Compressing the package's changelog")
add_custom_target (zentrova_changelog ALL DEPENDS "${CMAKE_BINARY_DIR}/changelog.gz")
install (FILES "${CMAKE_BINARY_DIR}/changelog.gz" DESTINATION share/doc/zentrova)

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME zentrova)
set (CPACK_PACKAGE_VENDOR "VASK")
set (CPACK_PACKAGE_CONTACT "VASK <zentrova@vask-audio.example>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "binaural spatialisation plug-in (VST3, VST2 and Unity)")
# One line each: CPack indents them into the control file's extended description.
set (CPACK_PACKAGE_DESCRIPTION "Places one sound source around a listener on headphones: HRTF filtering with
interaural time and level models, distance attenuation, and a simulated studio
room. Comes as a VST3 and a VST2 plug-in for Linux hosts and as a Unity native
audio plug-in.")
set (CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set (CPACK_DEBIAN_PACKAGE_LICENSE "GPL-3")

# Besides the libraries the modules link (libmysofa, FFTW, FreeType, ...), the framework opens
# the X11 libraries at run time and finds its fonts through fontconfig's configuration, which
# brings a font: without them a minimal system loads the modules but the editor draws no text.
set (runtimeOpened "libx11-6, libxext6, libxinerama1, libxrandr2, libxcursor1, libxss1, fontconfig-config")
set (CPACK_DEBIAN_PACKAGE_RECOMMENDS "fonts-dejavu-core")

# CPack's own dpkg-shlibdeps run would also add ldconfig calls to the maintainer scripts,
# because the VST2 module sits in a subfolder of /usr/lib; the modules are not libraries on the
# linker's path, so the dependencies come from dpkg-shlibdeps run on the modules here instead.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
set (CPACK_STRIP_FILES ON)
set (CPACK_PROJECT_CONFIG_FILE "${CMAKE_BINARY_DIR}/CPackModuleDepends.cmake")
file (GENERATE OUTPUT "${CMAKE_BINARY_DIR}/CPackModuleDepends.cmake" CONTENT "
if (CPACK_GENERATOR STREQUAL \"DEB\")
    set (work \"${CMAKE_BINARY_DIR}/shlibdeps\")
    file (REMOVE_RECURSE \"\${work}\")
    file (MAKE_DIRECTORY \"\${work}/debian\")
    file (WRITE \"\${work}/debian/control\" \"\")
    execute_process (
        COMMAND dpkg-shlibdeps -O -e \"$<TARGET_FILE:Zentrova_VST3>\" -e \"$<TARGET_FILE:Zentrova_VST>\" -e \"$<TARGET_FILE:Zentrova_Unity>\"
        WORKING_DIRECTORY \"\${work}\"
        OUTPUT_VARIABLE found
        RESULT_VARIABLE status
        OUTPUT_STRIP_TRAILING_WHITESPACE)
    if (NOT status EQUAL 0 OR NOT found MATCHES \"^shlibs:Depends=(.+)$\")
        message (FATAL_ERROR \"dpkg-shlibdeps found no dependencies of the modules: \${found}\")
    endif()
    set (CPACK_DEBIAN_PACKAGE_DEPENDS \"\${CMAKE_MATCH_1}, ${runtimeOpened}\")
endif()
")
include (CPack)
