#include "windows/panel/WindowCloseButton.h"

#include "ui/Palette.h"

#include <QPainter>

WindowCloseButton::WindowCloseButton(QWidget* window) : QAbstractButton(window) {
    setFixedSize(sizeHint());
    setToolTip(QStringLiteral("Close"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::ArrowCursor);
    connect(this, &QAbstractButton::clicked, window, &QWidget::close);
    move(12, 12);
    raise();
}

void WindowCloseButton::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF circle = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(Qt::NoPen);
    p.setBrush(m_hovering ? systemRed() : QColor::fromRgbF(1, 1, 1, 0.22f));
    p.drawEllipse(circle);
    if (m_hovering) {
        p.setPen(QPen(QColor(0, 0, 0, 150), 1.3, Qt::SolidLine, Qt::RoundCap));
        const QPointF c = circle.center();
        const qreal d = circle.width() * 0.22;
        p.drawLine(c + QPointF(-d, -d), c + QPointF(d, d));
        p.drawLine(c + QPointF(-d, d), c + QPointF(d, -d));
    }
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
