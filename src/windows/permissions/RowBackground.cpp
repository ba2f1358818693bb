/*
 * Paints one antialiased rounded rectangle across the whole widget in the shared fill colour,
 * without a border pen.
 */
#include "windows/permissions/RowBackground.h"

#include <QPainter>

RowBackground::RowBackground(QWidget* parent) : QWidget(parent) {}

void RowBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fill());
    p.drawRoundedRect(QRectF(rect()), cornerRadius, cornerRadius);
}
