# Where `cmake --install` puts the three modules, and the Debian package CPack makes of them.
# Each module keeps its resource folder where it looks for it: inside the VST3 bundle, and
# beside the VST2 and the Unity module.
#
#   VST3:  lib/vst3/Zentrova.vst3
#   VST2:  lib/lxvst/Zentrova.so, lib/lxvst/zentrova_plugin_data/
#   Unity: lib/zentrova/unity/audioplugin_Zentrova.so, lib/zentrova/unity/zentrova_plugin_data/
#
# The Unity module is not used from there: a project copies the folder's contents into its
# Assets/Plugins/x86_64/.

set (artefacts "${CMAKE_BINARY_DIR}/targets/Zentrova_artefacts/$<CONFIG>")

install (DIRECTORY "${artefacts}/VST3/Zentrova.vst3" DESTINATION lib/vst3 USE_SOURCE_PERMISSIONS)

install (TARGETS Zentrova_VST LIBRARY DESTINATION lib/lxvst)
install (DIRECTORY "${artefacts}/VST/zentrova_plugin_data" DESTINATION lib/lxvst)

install (TARGETS Zentrova_Unity LIBRARY DESTINATION lib/zentrova/unity)
install (DIRECTORY "${artefacts}/Unity/zentrova_plugin_data" DESTINATION lib/zentrova/unity)

install (FILES LICENSE README.md DESTINATION share/doc/zentrova)

set (CPACK_GENERATOR DEB)
set (CPACK_PACKAGE_NAME zentrova)
set (CPACK_PACKAGE_VENDOR "VASK")
set (CPACK_PACKAGE_CONTACT "VASK <https://vask-audio.example>")
set (CPACK_PACKAGE_DESCRIPTION_SUMMARY "Binaural spatialisation plug-in (VST3, VST2 and Unity)")
set (CPACK_PACKAGE_DESCRIPTION
     "Places one sound source around a listener on headphones: HRTF filtering with interaural time and level models, and a simulated studio room.")
set (CPACK_RESOURCE_FILE_LICENSE "${CMAKE_SOURCE_DIR}/LICENSE")
set (CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set (CPACK_DEBIAN_PACKAGE_SECTION sound)
set (CPACK_DEBIAN_PACKAGE_LICENSE "GPL-3")
# The shared libraries the modules link (libmysofa, FFTW, FreeType, ...) become the package's
# dependencies through dpkg-shlibdeps.
set (CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set (CPACK_STRIP_FILES ON)
include (CPack)
