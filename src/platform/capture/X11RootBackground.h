#pragma once

#include <QRect>

#include <cstdint>
#include <optional>
#include <vector>

class X11Connection;

// The desktop's background as the root window shows it, ready to be drawn first into a
// composition: the wallpaper pixmap a desktop publishes on the root (_XROOTPMAP_ID, else
// ESETROOT_PMAP_ID), tiled from the root's origin; else the root window's own background
// (colour or tile). The protocol cannot read a window's background back, so the latter comes
// from a probe: an off-screen child of the root with a ParentRelative background, which the
// server paints with the root's background into the probe's redirected pixmap. Owns every X
// resource it creates; lives on the thread that owns the connection.
class X11RootBackground final {
public:
    // `rootFormat`: the Render picture format of the root's visual.
    X11RootBackground(X11Connection& connection, uint32_t rootFormat);
    ~X11RootBackground();

    X11RootBackground(const X11RootBackground&) = delete;
    X11RootBackground& operator=(const X11RootBackground&) = delete;

    // Root properties whose change means another wallpaper; watch them with PropertyNotify.
    bool isWallpaperProperty(uint32_t atom) const;

    // Reads the background again for `area` (root coordinates): after a wallpaper property
    // changed or the area moved or was resized.
    void load(const QRect& area);
    // Repaints the probe from the root's current background, which changes without any event
    // (a plain colour set with a window attribute); true when what it shows changed. Costs a
    // round trip; without a probe it does nothing.
    bool refresh();

    // Draws the background of the loaded area into `target`, at its origin.
    void draw(uint32_t targetPicture) const;

    // The probe window, 0 when there is none; a window list must skip it.
    uint32_t probeWindow() const { return m_probeWindow; }
    bool usesWallpaperPixmap() const { return m_wallpaper != 0; }

private:
    uint32_t wallpaperPixmap() const;
    void makeProbe();
    void freeAll();
    std::vector<uint8_t> sampleProbe() const;
    std::optional<uint32_t> probeColour() const;

    X11Connection& m_connection;
    const uint32_t m_rootFormat;
    std::vector<uint32_t> m_wallpaperAtoms; // in the order they are consulted
    QRect m_area;

    uint32_t m_wallpaper = 0; // picture of the wallpaper pixmap, repeating

    uint32_t m_probeWindow = 0;
    uint32_t m_probePixmap = 0;
    uint32_t m_probePicture = 0;
    std::vector<uint8_t> m_probeSample;
    // The probe's one colour when it shows nothing else (a plain background): then a fill does
    // what the copy of a display-sized pixmap would, for less.
    std::optional<uint32_t> m_probeColour;
};
