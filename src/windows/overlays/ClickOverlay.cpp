/*
 * Shows a spreading, fading ring for each click on one screen. Clicks go from the monitor to
 * ripple, which adds an entry with its own clock to m_rings and keeps a shared timer running until
 * the last entry is removed. Nothing is stepped from frame to frame: shaping, repainting and
 * painting each derive the rings from those clocks. Whether rings are blended or cut out of an
 * opaque window is settled once, in the constructor.
 */
#include "windows/overlays/ClickOverlay.h"

#include "ui/UI.h"

#include <QPainter>
#include <QPointer>
#include <QScreen>
#include <QTimer>

namespace {
// About 60 frames a second. It affects smoothness alone, since a ring's progress comes from
// elapsed time.
constexpr int kFrameMs = 16;
// Without blending a fading ring can't be shown faded; it stops showing once mostly gone.
constexpr qreal kOpaqueCutoff = 0.12;
} // namespace

// Members are initialised in the order of their declaration, so m_system has to stay declared
// ahead of m_translucent, which reads it.
ClickOverlay::ClickOverlay(QScreen* screen, std::unique_ptr<ClickMonitor> monitor, FloatingWindows& windows)
    : QWidget(nullptr)
    , m_system(windows.system())
    , m_monitor(std::move(monitor))
    , m_translucent(m_system.compositorRunning()) {
    setWindowTitle(Brand::name);
    FloatingOptions options = FloatingOption::NonActivating | FloatingOption::ClickThrough;
    if (m_translucent)
        options |= FloatingOption::Translucent;
    windows.makeFloating(this, WindowLevel::ScreenSaver, options);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    if (screen)
        setScreen(screen);
    setGeometry(screen ? screen->geometry() : QRect(0, 0, 1440, 900));
    if (!m_translucent) {
        QPalette p = palette();
        p.setColor(QPalette::Window, Qt::black);
        setPalette(p);
    }

    m_frames = new QTimer(this);
    m_frames->setInterval(kFrameMs);
    connect(m_frames, &QTimer::timeout, this, &ClickOverlay::frame);
}

ClickOverlay::~ClickOverlay() {
    // Stopped before the members that ripple uses are destroyed.
    if (m_monitor)
        m_monitor->stop();
}

std::optional<Error> ClickOverlay::start() {
    // The shape goes on before the window maps, so no frame of a black screen is ever shown.
    winId();
    // winId() has just created the native window; without it applyShape would return early and an
    // opaque window would map uncut.
    applyShape();
    m_system.makeInputTransparent(this);
    show();
    raise();
    m_system.makeInputTransparent(this);
    if (!m_monitor)
        return Error::lumora(QStringLiteral("Clicks can't be watched on this desktop."));
    QPointer<ClickOverlay> self(this);
    return m_monitor->start([self](const GlobalClick& click) {
        if (self)
            self->ripple(click.position, click.button == MouseButton::Right);
    });
}

void ClickOverlay::stop() {
    if (m_monitor)
        m_monitor->stop();
    hide();
}

void ClickOverlay::ripple(QPoint global, bool right) {
    const QRect bounds = geometry();
    if (!bounds.contains(global))
        return;
    // Stored in the overlay's coordinates: on a screen starting at (1440, 0), a click at (1500,
    // 200) is kept as (60, 200).
    Flight f{m_nextId++, QPointF(global - bounds.topLeft()), right ? Brand::pink() : Brand::accent(), {}};
    // Started before the append, because the list stores a copy and the copy needs a running
    // clock.
    f.clock.start();
    // The removal looks for the id, as positions in the list shift when other rings go.
    const quint64 id = f.id;
    m_rings.append(f);
    ++m_ringsDrawn;
    // Each ring leaves on its own schedule, whatever the others do.
    QTimer::singleShot(Ring::kRemovalMs, this, [this, id] {
        m_rings.removeIf([id](const Flight& r) { return r.id == id; });
        frame();
        if (m_rings.isEmpty())
            m_frames->stop();
    });
    // Starting a running timer would restart its interval, so quick clicks would hold back the
    // next frame.
    if (!m_frames->isActive())
        m_frames->start();
    frame();
}

Ring ClickOverlay::ringOf(const Flight& f) const {
    // The cast keeps the fraction: halfway through t is 0.5, where whole numbers would give 0
    // until the end. The bound holds a ring at its final state if it is still listed after
    // kDurationMs.
    const qreal t = std::min<qreal>(1.0, f.clock.elapsed() / static_cast<qreal>(Ring::kDurationMs));
    return Ring::at(f.center, f.color, t);
}

QList<Ring> ClickOverlay::rings() const {
    QList<Ring> out;
    for (const Flight& f : m_rings)
        out.append(ringOf(f));
    return out;
}

QRegion ClickOverlay::shapeRegion() const {
    QRegion region;
    for (const Ring& r : rings())
        if (r.opacity > kOpaqueCutoff)
            region += r.strokeRegion();
    return region;
}

void ClickOverlay::frame() {
    applyShape();
    // Repaint only around the rings (where they are and where they were): the window is as
    // large as the screen.
    QRegion now;
    for (const Ring& r : rings()) {
        // The stroke reaches half a line width past the radius; the rest is room for smoothed
        // edges. Radius 20 and width 3 give a reach of 25 for a stroke ending at 21.5.
        const qreal reach = r.radius() + r.lineWidth() + 2;
        now += QRectF(r.center.x() - reach, r.center.y() - reach, 2 * reach, 2 * reach).toAlignedRect();
    }
    // m_painted still covers a ring that was just removed, so the frame after a removal wipes it
    // off.
    update(now + m_painted);
    m_painted = now;
}

void ClickOverlay::applyShape() {
    if (m_translucent || !testAttribute(Qt::WA_WState_Created))
        return;
    const QRegion shape = shapeRegion();
    // m_appliedShape starts out empty, just like the shape without rings, so the flag is what lets
    // the first empty shape through.
    if (m_shapeApplied && shape == m_appliedShape)
        return;
    m_appliedShape = shape;
    m_shapeApplied = true;
    m_system.setShape(this, shape);
}

void ClickOverlay::paintRing(QPainter& p, const Ring& r, bool blended) {
    p.save();
    if (!blended) {
        if (r.opacity > kOpaqueCutoff) {
            // Uses the same cutoff and stroke region as shapeRegion, so the colour fills what the
            // window is cut to.
            p.setClipRegion(r.strokeRegion());
            p.fillRect(r.strokeRegion().boundingRect(), r.color);
        }
    } else {
        p.setRenderHint(QPainter::Antialiasing);
        // Multiplies with the fill's own alpha: at opacity 0.5 the disc is drawn at 0.125 and its
        // outline at 0.5.
        p.setOpacity(r.opacity);
        QColor fill = r.color;
        fill.setAlphaF(0.25f);
        p.setBrush(fill);
        p.setPen(QPen(r.color, r.lineWidth()));
        p.drawEllipse(r.center, r.radius(), r.radius());
    }
    p.restore();
}

void ClickOverlay::paintEvent(QPaintEvent*) {
    QPainter p(this);
    if (m_translucent) {
        // Source mode replaces the pixels; transparent drawn the normal way would leave the
        // previous rings standing.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), Qt::transparent);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }
    for (const Ring& r : rings())
        paintRing(p, r, m_translucent);
}
