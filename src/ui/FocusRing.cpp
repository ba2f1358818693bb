/*
 * Ties the focus ring to Qt's window-wide mark for keyboard focus changes: Tab sets it, a mouse
 * press clears it, and controls ask about it while painting.
 */
#include "ui/FocusRing.h"

#include <QPainter>
#include <QWidget>

namespace {
constexpr qreal kRingWidth = 2;
} // namespace

bool showsFocusRing(const QWidget* control) {
    return control->hasFocus() && control->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void pointerTookFocus(QWidget* control) {
    if (QWidget* window = control->window(); window->testAttribute(Qt::WA_KeyboardFocusChange)) {
        window->setAttribute(Qt::WA_KeyboardFocusChange, false);
        // The ring to erase may be on another control, so the whole window repaints.
        window->update();
    }
}

QColor focusRingColor() {
    return QColor(178, 160, 255);
}

void drawFocusRing(QPainter& painter, const QRectF& outline, qreal radius) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(focusRingColor(), kRingWidth));
    const qreal inset = kRingWidth / 2;
    const QRectF ring = outline.adjusted(inset, inset, -inset, -inset);
    // The radius shrinks with the inset to stay concentric: a 30 pixel circle of radius 15 gets a
    // ring of radius 14.
    const qreal r = std::max<qreal>(0, std::min(radius - inset, std::min(ring.width(), ring.height()) / 2));
    painter.drawRoundedRect(ring, r, r);
    painter.restore();
}
