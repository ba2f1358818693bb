/*
 * Paints the panel and, without a compositor, cuts the window to the same rounded outline. The
 * translucency flag steers both: it decides the alpha of the fill and whether a mask is set. A
 * mask is a fixed region that does not follow the widget, so resizing, showing and setTranslucent
 * each work it out again.
 */
#include "ui/HudBackground.h"

#include <QPainter>
#include <QPainterPath>
#include <QRegion>

HudBackground::HudBackground(qreal cornerRadius, bool translucent, QWidget* parent)
    : QWidget(parent)
    , m_cornerRadius(cornerRadius)
    , m_translucent(translucent) {
    setAttribute(Qt::WA_OpaquePaintEvent, false);
}

QColor HudBackground::fillColor() const {
    QColor c = tint();
    if (!m_translucent)
        c.setAlphaF(1.0f);
    return c;
}

void HudBackground::setTranslucent(bool translucent) {
    m_translucent = translucent;
    shapeWindow();
    update();
}

void HudBackground::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    if (m_cornerRadius > 0) {
        // A radius above half the shorter side is cut: 30 on a 200 by 40 panel becomes 20.
        const qreal r = std::min(m_cornerRadius, std::min(width(), height()) / 2.0);
        p.drawRoundedRect(QRectF(rect()), r, r);
    } else {
        p.drawRect(rect());
    }
}

void HudBackground::resizeEvent(QResizeEvent*) {
    shapeWindow();
}

void HudBackground::showEvent(QShowEvent*) {
    // The panel may have joined its window since its last resize, so the outline is checked again.
    shapeWindow();
}

void HudBackground::shapeWindow() {
    QWidget* top = window();
    // Only a background that covers its whole window decides the window's outline.
    if (top != this && (parentWidget() != top || geometry() != top->rect()))
        return;
    if (m_translucent || m_cornerRadius <= 0) {
        if (!top->mask().isEmpty())
            top->clearMask();
        return;
    }
    // The same limit as in paintEvent, so the mask follows the painted edge.
    const qreal r = std::min(m_cornerRadius, std::min(width(), height()) / 2.0);
    QPainterPath outline;
    outline.addRoundedRect(QRectF(rect()), r, r);
    top->setMask(QRegion(outline.toFillPolygon().toPolygon()));
}

HudBackground* hudBackground(qreal cornerRadius, bool translucent) {
    return new HudBackground(cornerRadius, translucent);
}
