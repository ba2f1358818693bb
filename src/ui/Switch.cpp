/*
 * Paints an on/off switch over QAbstractButton, which keeps the checked state and does the
 * toggling; the painting only reads that state. A mouse press is reported to the focus ring code
 * before the base class handles it, and paintEvent() asks the same code whether to draw the ring.
 */
#include "ui/Switch.h"

#include "ui/Brand.h"
#include "ui/FocusRing.h"

#include <QPainter>

Switch::Switch(QWidget* parent)
    : QAbstractButton(parent) {
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize Switch::sizeHint() const {
    return QSize(38, 22);
}

void Switch::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF track = QRectF(rect()).adjusted(1, 1, -1, -1);
    const qreal r = track.height() / 2;
    QColor trackColor = isChecked() ? Brand::accent() : QColor::fromRgbF(1, 1, 1, 0.18f);
    if (!isEnabled())
        trackColor.setAlphaF(trackColor.alphaF() * 0.45f);
    p.setPen(Qt::NoPen);
    p.setBrush(trackColor);
    p.drawRoundedRect(track, r, r);
    // At the natural 38×22 the track is 36×20 starting at (1, 1), so the knob is 16 wide and its
    // left edge sits at 3 when off and 19 when on.
    const qreal knob = track.height() - 4;
    const qreal x = isChecked() ? track.right() - 2 - knob : track.left() + 2;
    p.setBrush(isEnabled() ? QColor(Qt::white) : QColor(200, 200, 200));
    p.drawEllipse(QRectF(x, track.top() + 2, knob, knob));
    if (showsFocusRing(this))
        drawFocusRing(p, QRectF(rect()), height() / 2.0);
}

void Switch::mousePressEvent(QMouseEvent* event) {
    pointerTookFocus(this);
    QAbstractButton::mousePressEvent(event);
}
