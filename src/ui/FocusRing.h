#pragma once

#include <QColor>
#include <QRectF>

class QPainter;
class QWidget;

// Keyboard focus on Lumora's own controls: a ring in a light violet around the control. It is
// drawn only while the focus came from the keyboard, as desktop toolkits do, so a click leaves
// no ring behind.
bool showsFocusRing(const QWidget* control);
// Called by a control on a mouse press: from now on its window shows no ring until the next
// Tab, as a click means the user is not steering with the keyboard.
void pointerTookFocus(QWidget* control);
QColor focusRingColor();
// A ring two pixels wide just inside outline, with corners of the given radius.
void drawFocusRing(QPainter& painter, const QRectF& outline, qreal radius);
