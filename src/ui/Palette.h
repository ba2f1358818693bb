#pragma once

#include <QColor>
#include <QFont>

class QWidget;

// Text and system colours of the dark appearance, which every Lumora window with labels uses.
QColor primaryLabelColor();   // white at 0.85
QColor secondaryLabelColor(); // white at 0.55
QColor tertiaryLabelColor();  // white at 0.25
QColor separatorColor();      // white at 0.10
QColor systemRed();
QColor systemGreen();
QColor systemYellow();

// The system font at a size given in logical pixels (the unit of every size in the kit).
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The same with digits of equal width, for running clocks.
QFont monospacedDigitFont(qreal size, QFont::Weight weight = QFont::Normal);

// Fusion style with a dark palette, for the windows that always look dark.
void applyDarkPalette(QWidget* window);
