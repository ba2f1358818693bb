# `make package`: one Debian package with everything `cmake --install` puts in place (the
# program, its menu entry, icons and AppStream description). dpkg-shlibdeps reads the
# libraries the binary links and turns them into its dependencies.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME lumora)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR Lumora)
set(CPACK_PACKAGE_CONTACT "Lumora developers <lumora@lumora.io>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Screen recorder for short demo videos")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT) # lumora_<version>_<arch>.deb
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Screen recorder for short demo videos\n Lumora records one display into a movie file, optionally with a microphone\n voice-over and the system's sound, with a floating camera bubble, a recording\n bar, a 3-2-1 countdown and highlighted clicks. Recordings can be reviewed,\n trimmed and exported to MP4.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link names: the camera goes through GStreamer's video4linux source, and
# Wayland desktops want Qt's Wayland platform.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gstreamer1.0-plugins-good, qt6-wayland")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "xdg-desktop-portal")

include(CPack)
