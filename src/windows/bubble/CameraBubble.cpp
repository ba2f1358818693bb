#include "windows/bubble/CameraBubble.h"

#include "settings/Prefs.h"
#include "platform/windowing/WindowSystem.h"
#include "ui/WindowLevel.h"
#include "windows/bubble/BubbleGeometry.h"
#include "windows/bubble/BubbleView.h"

#include <QApplication>
#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <utility>

namespace {

// The length of the window's resize animation.
constexpr int kResizeMilliseconds = 200;

// Position and size are rounded separately, so a frame keeps the same pixel size wherever it lies.
QRect wholePixels(const QRectF& frame) {
    return QRect(qRound(frame.x()), qRound(frame.y()), qRound(frame.width()), qRound(frame.height()));
}

} // namespace

CameraBubble::CameraBubble(std::unique_ptr<CameraBackend> backend, FloatingWindows& windows, BubbleScreens screens)
    : QWidget(nullptr)
    , m_windows(windows)
    , m_session(std::move(backend))
    , m_bubbleView(new BubbleView(this))
    , m_shape(Prefs::bubbleShape())
    , m_sizeIndex(Prefs::bubbleSize())
    , m_screens(screens ? std::move(screens) : BubbleScreens([this] { return desktopScreens(); })) {
    m_windows.makeFloating(this, WindowLevel::Status, FloatingOption::NonActivating | FloatingOption::Translucent);
    setWindowTitle(QStringLiteral("Camera"));
    // Never the active window: tool-tips only show with this.
    setAttribute(Qt::WA_AlwaysShowToolTips);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_bubbleView);
    connect(m_bubbleView, &BubbleView::outlineChanged, this, &CameraBubble::cutToShape);

    m_resizeAnimation = new QVariantAnimation(this);
    m_resizeAnimation->setDuration(kResizeMilliseconds);
    m_resizeAnimation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_resizeAnimation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { setWindowFrame(value.toRectF()); });

    m_session.setFrameHandler([view = QPointer<BubbleView>(m_bubbleView)](const QImage& picture) {
        if (view)
            view->setPicture(picture);
    });

    m_frame = BubbleGeometry::initialFrame(m_screens());
    setWindowFrame(m_frame);
    m_bubbleView->setShape(m_shape);
    applySize(false);
}

CameraBubble::~CameraBubble() = default;

BubbleScreen CameraBubble::describe(const QScreen* screen) const {
    return BubbleScreen{m_windows.system().displayID(screen), screen->geometry(), screen->availableGeometry()};
}

QList<BubbleScreen> CameraBubble::desktopScreens() const {
    QList<BubbleScreen> screens;
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        screens.append(describe(primary));
    // The primary screen is skipped here because it already leads the list, where initialFrame
    // looks for it.
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append(describe(screen));
    }
    return screens;
}

void CameraBubble::setShape(BubbleShape shape) {
    // Set before applySize, which reads it through dimensions(). The view's corners change at once
    // while the window size follows in steps, each resize cutting the outline again.
    m_shape = shape;
    m_bubbleView->setShape(shape);
    applySize(true);
}

void CameraBubble::setSizeIndex(long long index) {
    m_sizeIndex = index;
    applySize(true);
}

QSizeF CameraBubble::dimensions() const {
    return BubbleGeometry::dimensions(m_shape, m_sizeIndex);
}

void CameraBubble::applySize(bool animate) {
    // Works from m_frame and not from the window, so a change made during an animation centres on
    // the destination, and pixel rounding doesn't add up.
    place(BubbleGeometry::resized(m_frame, dimensions(), m_screens()), animate);
}

void CameraBubble::ensureOn(QScreen* screen) {
    if (screen)
        ensureOn(describe(screen));
}

void CameraBubble::ensureOn(const BubbleScreen& screen) {
    // When the bubble is on that screen already the frame comes back unchanged, and place then
    // ends a running animation at its destination.
    place(BubbleGeometry::ensuredOn(m_frame, screen, m_screens()), false);
}

void CameraBubble::place(const QRectF& frame, bool animate) {
    // Stopped before the geometry is read, so a new animation sets off from wherever the old one
    // had got to, without a jump.
    m_resizeAnimation->stop();
    const QRectF from = QRectF(geometry());
    m_frame = frame;
    // A hidden window has no motion to show, and one already on the target pixels has no way to
    // go.
    if (!animate || !isVisible() || wholePixels(frame) == geometry()) {
        setWindowFrame(frame);
        return;
    }
    m_resizeAnimation->setStartValue(from);
    m_resizeAnimation->setEndValue(frame);
    m_resizeAnimation->start();
}

void CameraBubble::setWindowFrame(const QRectF& frame) {
    // Must be set before setGeometry, which can deliver the move event at once; moveEvent would
    // otherwise take the bubble's own move for a drag.
    m_placedGeometry = wholePixels(frame);
    setGeometry(m_placedGeometry);
}

void CameraBubble::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    if (m_belowOwnWindows)
        QMetaObject::invokeMethod(this, &CameraBubble::cutToShape, Qt::QueuedConnection);
    // A move the bubble did not make itself is the user's drag: the bubble now is where it
    // was dropped.
    if (m_resizeAnimation->state() == QAbstractAnimation::Running || event->pos() == m_placedGeometry.topLeft())
        return;
    m_placedGeometry.moveTopLeft(event->pos());
    m_frame.moveTopLeft(QPointF(event->pos()));
}

void CameraBubble::cutToShape() {
    const bool covered = m_belowOwnWindows && bypassesWindowManager(this);
    // An empty shape is set beside Qt's mask (which cannot be empty): it goes first.
    if (std::exchange(m_hiddenUnderOwnWindows, false))
        m_windows.system().clearShape(this);
    // With a compositor the corners are simply transparent and the rim stays smooth; without
    // one they would show black, so the window itself is cut to the outline.
    if (m_windows.system().compositorRunning() && !covered) {
        clearMask();
        return;
    }
    QRegion shown = m_windows.system().compositorRunning()
                        ? QRegion(rect())
                        : QRegion(m_bubbleView->outline().toFillPolygon().toPolygon());
    if (covered) {
        for (const QWidget* other : QApplication::topLevelWidgets()) {
            // Lumora's windows of its own: not the bubble, the bar or the overlays, menus or tips.
            const bool ownWindow = other != this && other->isVisible() && !other->isMinimized() &&
                                   windowLevel(other) <= WindowLevel::Floating &&
                                   (other->windowType() == Qt::Window || other->windowType() == Qt::Dialog);
            if (ownWindow)
                shown -= QRegion(other->frameGeometry().translated(-pos()));
        }
    }
    if (shown.isEmpty()) {
        clearMask();
        m_hiddenUnderOwnWindows = m_windows.system().setShape(this, QRegion()); // all of it covered
    } else {
        setMask(shown);
    }
}

void CameraBubble::setBelowOwnWindows(bool below) {
    if (below == m_belowOwnWindows)
        return;
    m_belowOwnWindows = below;
    // Any of Lumora's windows shown, hidden, moved or resized changes what covers the bubble.
    if (below)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    cutToShape();
}

bool CameraBubble::eventFilter(QObject* watched, QEvent* event) {
    switch (event->type()) {
    case QEvent::Show:
    case QEvent::Hide:
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::WindowStateChange:
        if (watched != this && watched->isWidgetType() && static_cast<QWidget*>(watched)->isWindow())
            QMetaObject::invokeMethod(this, &CameraBubble::cutToShape, Qt::QueuedConnection);
        break;
    default:
        break;
    }
    return false;
}

void CameraBubble::show(const std::optional<QString>& deviceID) {
    QWidget::show();
    raise();
    // Checked again on each show, as a compositor may have started or stopped since the last cut.
    cutToShape();
    // The answer may come after the bubble is gone; the guarded pointer then drops it.
    m_session.start(m_session.resolve(deviceID), [bubble = QPointer<CameraBubble>(this)](CameraOutcome outcome) {
        if (bubble)
            bubble->cameraAnswered(outcome);
    });
}

void CameraBubble::cameraAnswered(CameraOutcome outcome) {
    // Updated before the signal, so listeners find the view already showing the outcome.
    m_bubbleView->setPlaceholder(outcome != CameraOutcome::running);
    emit cameraSettled(outcome);
}

// QWidget::hide isn't virtual, so hiding through a QWidget pointer doesn't come here and leaves
// the session running.
void CameraBubble::hide() {
    QWidget::hide();
    m_session.stop();
}
