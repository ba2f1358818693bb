/*
 * Paints a rounded panel with a thin light border; the half-pixel inset keeps the 1-pixel stroke
 * wholly inside the widget and crisp.
 */
#include "windows/review/FloatingPanel.h"

#include <QPainter>

FloatingPanel::FloatingPanel(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_NoSystemBackground); }

void FloatingPanel::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(QColor::fromRgbF(1, 1, 1, 0.10f), 1));
    painter.setBrush(fillColor());
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
}
