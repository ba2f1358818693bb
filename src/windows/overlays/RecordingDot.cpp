/*
 * Paints one antialiased circle filling a fixed 10 × 10 widget; each setter stores its value and
 * schedules a repaint.
 */
#include "windows/overlays/RecordingDot.h"

#include <QPainter>

RecordingDot::RecordingDot(QWidget* parent)
    : QWidget(parent) {
    setFixedSize(10, 10);
}

void RecordingDot::setColor(const QColor& color) {
    m_color = color;
    update();
}

void RecordingDot::setAlpha(qreal alpha) {
    m_alpha = alpha;
    update();
}

void RecordingDot::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Multiplies with the colour's own alpha, so blinking never has to alter the stored colour.
    p.setOpacity(m_alpha);
    p.setPen(Qt::NoPen);
    p.setBrush(m_color);
    p.drawEllipse(QRectF(rect()));
}
