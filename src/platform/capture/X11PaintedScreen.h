#pragma once

#include <QRect>

#include <cstdint>
#include <vector>

class X11Connection;
class X11RootBackground;

// The screen as a compositing manager paints it. Where a manager owns _NET_WM_CM_S<screen> it
// draws part of the picture itself (a shell's wallpaper and panels, server-side decorations,
// shadows), which composing the windows misses; so the picture starts from the root read back,
// what every other client sees, and only the areas of left-out windows are filled from the
// screen as it was last seen there uncovered (the caller then draws the windows beneath over it).
// Damage on the root tells when the manager painted. Owns every X resource it creates; lives on
// the thread that owns the connection.
class X11PaintedScreen final {
public:
    // `background` paints what was never seen uncovered; it outlives this object.
    X11PaintedScreen(X11Connection& connection, uint32_t rootFormat, uint32_t argb32Format,
                     const X11RootBackground& background);
    ~X11PaintedScreen();

    X11PaintedScreen(const X11PaintedScreen&) = delete;
    X11PaintedScreen& operator=(const X11PaintedScreen&) = delete;

    // Watches who owns the manager's selection and starts reading the screen if someone does.
    void start(const QRect& displayRect);
    // A manager runs: compose with draw().
    bool active() const { return m_active; }
    // The recorded display moved or changed size (root coordinates).
    void setDisplay(const QRect& displayRect);

    // Handles the event when it is one of ours: the manager came or went, or it painted outside
    // the covered areas of the last picture. `changed` is set when the picture changes.
    bool handleEvent(uint8_t type, const void* event, bool* changed);

    // Draws the display's part of the screen into `targetPicture` (display-sized, no transform),
    // remembers it outside `covered` (display coordinates, inside the display) and fills each
    // covered area with what was last seen there.
    void draw(uint32_t targetPicture, const std::vector<QRect>& covered);

    // Every part of `area` (display coordinates) was seen uncovered since the manager started.
    bool wasSeen(const QRect& area) const;

private:
    void checkOwner();
    void activate();
    void deactivate();
    void makeLastSeen();
    void freeLastSeen();
    void markSeen(const std::vector<QRect>& covered);

    X11Connection& m_connection;
    const uint32_t m_rootFormat;
    const uint32_t m_argb32Format;
    const X11RootBackground& m_background;
    uint8_t m_damageEventBase = 0;
    uint8_t m_xfixesEventBase = 0;
    uint32_t m_selection = 0; // _NET_WM_CM_S<screen>
    QRect m_display;
    bool m_active = false;

    uint32_t m_rootPicture = 0;   // the root with its inferiors: what the screen shows
    uint32_t m_rootDamage = 0;
    uint32_t m_lastSeenPixmap = 0; // display-sized
    uint32_t m_lastSeenPicture = 0;
    uint32_t m_outsideRegion = 0; // scratch: the display minus the covered areas
    uint32_t m_coveredRegion = 0; // scratch
    std::vector<QRect> m_covered; // root coordinates, of the last picture
    // Which cells of the display (kSeenCell pixels square, rows first) were ever seen uncovered.
    std::vector<bool> m_seen;
    int m_seenColumns = 0;
};
