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
# CPack puts the summary on the Description line itself and indents every line of this text by
# one space: one more would make dpkg show it verbatim instead of wrapping it.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "Lumora records one display into a movie file, optionally with a microphone
voice-over and the system's sound, with a floating camera bubble, a recording
bar, a 3-2-1 countdown and highlighted clicks. Recordings can be reviewed,
trimmed and exported to MP4.
.
It works on X11 desktops and, through the desktop's screen-cast portal and
PipeWire, on Wayland desktops.")
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What no library link names: the camera goes through GStreamer's video4linux source; a Wayland
# session records only through the desktop's screen-cast portal (with its desktop's backend) and
# wants Qt's Wayland platform.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "gstreamer1.0-plugins-good, qt6-wayland, xdg-desktop-portal, xdg-desktop-portal-gnome | xdg-desktop-portal-kde | xdg-desktop-portal-wlr")

include(CPack)
