#pragma once

#include "platform/base/Error.h"
#include "platform/clicks/ClickMonitor.h"
#include "windows/overlays/Ring.h"

#include <QElapsedTimer>
#include <QList>
#include <QWidget>

#include <memory>
#include <optional>

class FloatingWindows;
class QPainter;
class WindowSystem;
class QScreen;
class QTimer;

// A click-through window over a whole screen, above everything, that marks every left (accent)
// and right (pink) click elsewhere on that screen with a ring springing out and fading.
//
// Where a compositing manager runs, the window is translucent and the rings are blended over the
// desktop. Without one, a translucent window would show black wherever it is clear, so the window
// is opaque and its X shape is cut to exactly the rings' stroke pixels on every animation frame
// (an empty shape while no ring runs): the desktop shows everywhere else, and the rings are drawn
// opaque for as long as they are visible. Input passes through either way (empty input shape).
class ClickOverlay final : public QWidget {
    Q_OBJECT
public:
    // `windows` outlives the overlay.
    ClickOverlay(QScreen* screen, std::unique_ptr<ClickMonitor> monitor, FloatingWindows& windows);
    ~ClickOverlay() override;

    // Shows the overlay and starts listening; an error (and no rings) when clicks can't be watched.
    std::optional<Error> start();
    // Stops listening and hides the overlay; rings in flight end by their own removal.
    void stop();

    // Draws one ring at a point in global coordinates; nothing when the point is off this screen.
    void ripple(QPoint global, bool right);

    // The rings now on the overlay, in its coordinates.
    QList<Ring> rings() const;
    int ringCount() const { return static_cast<int>(m_rings.size()); }
    // Rings drawn since construction (removed ones included).
    int ringsDrawn() const { return m_ringsDrawn; }
    bool isListening() const { return m_monitor && m_monitor->isRunning(); }
    // Whether rings are shown through the window shape (no compositing manager).
    bool usesWindowShape() const { return !m_translucent; }
    QRegion shapeRegion() const;

    // Draws a ring as the overlay does: blended, or opaque inside its stroke pixels.
    static void paintRing(QPainter& painter, const Ring& ring, bool blended);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    WindowSystem& m_system;
    struct Flight {
        quint64 id;
        QPointF center;
        QColor color;
        QElapsedTimer clock;
    };
    Ring ringOf(const Flight& f) const;
    void frame();
    void applyShape();

    std::unique_ptr<ClickMonitor> m_monitor;
    QList<Flight> m_rings;
    QTimer* m_frames;
    quint64 m_nextId = 1;
    int m_ringsDrawn = 0;
    bool m_translucent;
    QRegion m_appliedShape;
    QRegion m_painted;
    bool m_shapeApplied = false;
};
