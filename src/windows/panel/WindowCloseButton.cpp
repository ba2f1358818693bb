/*
 * Draws a round close button and keeps it in its corner of the window passed as parent. Clicking
 * calls the window's close(), so the window's own close handling still runs. An event filter on
 * the window repeats the placement after each resize, and hover and press state only affect the
 * colours.
 */
#include "windows/panel/WindowCloseButton.h"

#include "ui/FocusRing.h"
#include "ui/Palette.h"

#include <QEvent>
#include <QPainter>

WindowCloseButton::WindowCloseButton(QWidget* window, ButtonLayout::Side side)
    : QAbstractButton(window)
    , m_side(side) {
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("Close"));
    setAccessibleName(QStringLiteral("Close"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, window, &QWidget::close);
    window->installEventFilter(this);
    place();
    // Goes above the siblings that exist by now, so that the window's content does not cover it.
    raise();
}

void WindowCloseButton::place() {
    const QWidget* window = parentWidget();
    // On the right, a window 400 wide puts the button at x = 400 - 8 - 24 = 368.
    const int x = m_side == ButtonLayout::Side::Left ? kInset : window->width() - kInset - kSize;
    move(x, kInset);
}

bool WindowCloseButton::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The filter only observes: returning false lets the window process its own resize.
    return false;
}

QColor WindowCloseButton::backgroundColor() const {
    // Pressed takes precedence over hovered, since both usually hold at once.
    if (isDown())
        return QColor::fromRgbF(1, 1, 1, 0.30f);
    return QColor::fromRgbF(1, 1, 1, m_hovering ? 0.20f : 0.08f);
}

void WindowCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(backgroundColor());
    p.drawEllipse(circle);
    QColor cross = primaryLabelColor();
    if (m_hovering || isDown())
        cross = Qt::white;
    p.setPen(QPen(cross, 1.6, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    // The circle is 22 wide after the one-pixel margin, so each arm of the cross reaches about 4
    // pixels from the centre both ways.
    const qreal d = circle.width() * 0.18;
    p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
    p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    if (showsFocusRing(this))
        drawFocusRing(p, QRectF(rect()), kSize / 2.0);
}

void WindowCloseButton::enterEvent(QEnterEvent* event) {
    m_hovering = true;
    update();
    QAbstractButton::enterEvent(event);
}

void WindowCloseButton::leaveEvent(QEvent* event) {
    m_hovering = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void WindowCloseButton::mousePressEvent(QMouseEvent* event) {
    pointerTookFocus(this);
    QAbstractButton::mousePressEvent(event);
}
