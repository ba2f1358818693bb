#pragma once

#include "platform/base/Error.h"
#include "platform/capture/X11Windows.h"

#include <QRect>

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class X11Connection;
class X11Cursor;
class X11PaintedScreen;
class X11RootBackground;

// Composes one display's picture server-side, leaving out excluded windows, and tells whether
// anything visible changed since the last picture. On a bare server the picture is made from the
// redirected top-level windows' pixmaps over the desktop's background; where a compositing
// manager paints, from the screen itself, with the excluded windows' areas made from the windows
// beneath over what was last seen there (X11PaintedScreen). Owns every X resource it creates;
// lives on the thread that owns the connection.
class X11Compositor final {
public:
    struct Setup {
        uint32_t displayID = 0;
        QRect displayRect;   // root coordinates, pixels
        int outputWidth = 0; // the picture is scaled to this size
        int outputHeight = 0;
        bool showsCursor = true;
        std::set<pid_t> excludedProcesses;
        std::set<uint32_t> exceptedWindows; // client or frame ids that stay although their process is excluded
    };

    static Result<std::unique_ptr<X11Compositor>> create(X11Connection& connection, Setup setup);
    ~X11Compositor();

    X11Compositor(const X11Compositor&) = delete;
    X11Compositor& operator=(const X11Compositor&) = delete;

    // Handles every event the connection has queued; cheap when there is none.
    void processEvents();
    // Reads what the server sent up to now: after pollCursor's round trip, or after one of its own
    // when the cursor is not drawn.
    void syncEvents();
    // Reads the pointer (when the cursor is shown); true when it moved or changed shape.
    bool pollCursor();
    // Something that shows in the picture changed since the last compose(), or, on a screen a
    // compositing manager paints, the last picture is a second old.
    bool hasChanges() const;
    // Looks the recorded display up again. RandR events trigger this too, but not every change
    // sends one (a monitor deleted on Xvfb does not), so the stream also calls it now and then.
    void recheckDisplay();
    // The recorded display is gone.
    bool displayGone() const { return m_displayGone; }
    // Looks at the root's own background again: a plain colour changes without an event.
    void recheckBackground();

    // Composes the current picture and reads it back into the shared segment (outputWidth x
    // outputHeight BGRA, premultiplied, rows of outputWidth * 4 bytes). False when the server
    // could not deliver it.
    bool compose(uint32_t shmSegment);

    int windowsComposedLastFrame() const { return m_windowsComposed; }

private:
    struct Window {
        X11ClientWindow client;
        bool resolved = false;
        bool excluded = false;
        uint32_t damage = 0;
        bool damaged = false;
        uint32_t pixmap = 0; // the name of the window's backing pixmap, 0 while none is valid
        uint32_t picture = 0;
        uint32_t shapeRegion = 0;
        bool shapeStale = true;
        uint16_t width = 0;
        uint16_t height = 0;
        uint16_t border = 0;
        uint32_t visual = 0;
        QRect area;        // display coordinates, outer, on a painted screen's last picture
        QRect coveredArea; // the same while excluded
    };

    // An excluded window that went away while a compositing manager may still be painting it
    // (a closing fade); its area stays covered until `untilNs` (steady clock).
    struct Leaving {
        QRect area;
        int64_t untilNs = 0;
    };

    // A top-level window's place in root coordinates, in pixels, without and with its border.
    struct WindowGeometry {
        int x = 0;
        int y = 0;
        uint16_t width = 0;
        uint16_t height = 0;
        uint16_t border = 0;
    };

    X11Compositor(X11Connection& connection, Setup setup);
    [[nodiscard]] std::optional<Error> initialise();

    // Events, by kind: the root's substructure (false for any other), then the extensions'.
    void handleEvent(const void* event);
    bool handleStructureEvent(uint8_t type, const void* event);
    void handleExtensionEvent(uint8_t type, const void* event);
    void windowConfigured(uint32_t id, uint16_t width, uint16_t height, uint16_t border);
    void windowMapped(uint32_t id);
    void windowUnmapped(uint32_t id);
    void windowDestroyed(uint32_t id);
    void windowReparentedAway(uint32_t id);

    struct Placed {
        uint32_t id = 0;
        uint32_t visual = 0;
        WindowGeometry geometry;
    };

    // Composing, in its steps.
    void subtractDamage();
    void composeWindows(const std::vector<Placed>& windows);
    void composeOverScreen(const std::vector<Placed>& windows);
    Window& track(uint32_t id); // known, with damage and shape events, and its owner resolved
    // Draws the window, only inside `area` (display coordinates) when one is given; false: not drawn.
    bool composeWindow(uint32_t id, uint32_t visual, const WindowGeometry& geometry,
                       const std::optional<QRect>& area = std::nullopt);
    void nameContents(uint32_t id, Window& window, uint32_t visual, uint32_t format,
                      const WindowGeometry& geometry);
    void refreshShape(uint32_t id, Window& window);
    bool readBack(uint32_t shmSegment);
    void noteChange(uint32_t window);
    void noteLeaving(uint32_t window);
    void noteDamage(uint32_t window, Window& state);
    void releasePixmap(Window& window);
    void releaseShape(Window& window);
    void forget(uint32_t window, bool stillExists);
    void resolve(uint32_t id, Window& window);
    [[nodiscard]] std::optional<Error> makeTargets();
    void freeTargets();
    uint32_t formatForVisual(uint32_t visual) const;
    bool formatHasAlpha(uint32_t format) const;

    X11Connection& m_connection;
    Setup m_setup;
    X11WindowAtoms m_atoms;
    std::unique_ptr<X11Cursor> m_cursor;

    uint8_t m_damageEventBase = 0;
    uint8_t m_shapeEventBase = 0;
    uint8_t m_xfixesEventBase = 0;
    uint8_t m_randrEventBase = 0;
    bool m_hasShape = false;
    bool m_hasRandR = false;

    std::unordered_map<uint32_t, uint32_t> m_visualFormats; // visual -> Render picture format
    std::unordered_set<uint32_t> m_alphaFormats;
    uint32_t m_argb32Format = 0;
    uint32_t m_rootFormat = 0;

    // The display-sized composition and, when the output size differs, the scaled output.
    uint32_t m_composePixmap = 0;
    uint32_t m_composePicture = 0;
    uint32_t m_outputPixmap = 0;
    uint32_t m_outputPicture = 0;
    std::unique_ptr<X11RootBackground> m_background; // drawn first, under every window
    std::unique_ptr<X11PaintedScreen> m_painted;     // what a compositing manager shows

    std::unordered_map<uint32_t, Window> m_windows;
    std::vector<Leaving> m_leaving;
    std::vector<QRect> m_covered; // of the last picture on a painted screen, display coordinates
    bool m_changed = true;
    int64_t m_composedAtNs = 0; // steady clock
    bool m_displayGone = false;
    bool m_displayCheckPending = false;
    int m_windowsComposed = 0;
};
