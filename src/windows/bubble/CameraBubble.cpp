#include "windows/bubble/CameraBubble.h"

#include "settings/Prefs.h"
#include "platform/windowing/WindowSystem.h"
#include "ui/WindowLevel.h"
#include "windows/bubble/BubbleGeometry.h"
#include "windows/bubble/BubbleView.h"

#include <QGuiApplication>
#include <QMoveEvent>
#include <QPointer>
#include <QScreen>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace {

// The length of the window's resize animation.
constexpr int kResizeMilliseconds = 200;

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
    for (const QScreen* screen : QGuiApplication::screens()) {
        if (screen != primary)
            screens.append(describe(screen));
    }
    return screens;
}

void CameraBubble::setShape(BubbleShape shape) {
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
    place(BubbleGeometry::resized(m_frame, dimensions(), m_screens()), animate);
}

void CameraBubble::ensureOn(QScreen* screen) {
    if (screen)
        ensureOn(describe(screen));
}

void CameraBubble::ensureOn(const BubbleScreen& screen) {
    place(BubbleGeometry::ensuredOn(m_frame, screen, m_screens()), false);
}

void CameraBubble::place(const QRectF& frame, bool animate) {
    m_resizeAnimation->stop();
    const QRectF from = QRectF(geometry());
    m_frame = frame;
    if (!animate || !isVisible() || wholePixels(frame) == geometry()) {
        setWindowFrame(frame);
        return;
    }
    m_resizeAnimation->setStartValue(from);
    m_resizeAnimation->setEndValue(frame);
    m_resizeAnimation->start();
}

void CameraBubble::setWindowFrame(const QRectF& frame) {
    m_placedGeometry = wholePixels(frame);
    setGeometry(m_placedGeometry);
}

void CameraBubble::moveEvent(QMoveEvent* event) {
    QWidget::moveEvent(event);
    // A move the bubble did not make itself is the user's drag: the bubble now is where it
    // was dropped.
    if (m_resizeAnimation->state() == QAbstractAnimation::Running || event->pos() == m_placedGeometry.topLeft())
        return;
    m_placedGeometry.moveTopLeft(event->pos());
    m_frame.moveTopLeft(QPointF(event->pos()));
}

void CameraBubble::cutToShape() {
    // With a compositor the corners are simply transparent and the rim stays smooth; without
    // one they would show black, so the window itself is cut to the outline.
    if (m_windows.system().compositorRunning())
        clearMask();
    else
        setMask(QRegion(m_bubbleView->outline().toFillPolygon().toPolygon()));
}

void CameraBubble::show(const std::optional<QString>& deviceID) {
    QWidget::show();
    raise();
    cutToShape();
    m_session.start(m_session.resolve(deviceID), [bubble = QPointer<CameraBubble>(this)](CameraOutcome outcome) {
        if (bubble)
            bubble->cameraAnswered(outcome);
    });
}

void CameraBubble::cameraAnswered(CameraOutcome outcome) {
    m_bubbleView->setPlaceholder(outcome != CameraOutcome::running);
    emit cameraSettled(outcome);
}

void CameraBubble::hide() {
    QWidget::hide();
    m_session.stop();
}
