#pragma once

#include <QColor>
#include <QFont>
#include <QPalette>

class QWidget;

// Text and system colours of the dark appearance, which every Lumora window with labels uses.
QColor primaryLabelColor();   // white at 0.85
QColor secondaryLabelColor(); // white at 0.55
// White at 0.50: the faintest text, still 4.5 : 1 against the dark windows.
QColor tertiaryLabelColor();
QColor separatorColor(); // white at 0.10
QColor systemRed();
QColor systemGreen();
QColor systemYellow();
// The title of a push button whose action destroys something: systemRed, lightened as far as it
// takes to be legible on the dark button.
QColor destructiveButtonTextColor();

// The system font at a size given in logical pixels (the unit of every size in the kit).
QFont systemFont(qreal size, QFont::Weight weight = QFont::Normal);
// The same with digits of equal width, for running clocks.
QFont monospacedDigitFont(qreal size, QFont::Weight weight = QFont::Normal);

// The palette of Lumora's dark appearance.
QPalette darkPalette();
// Fusion style with the dark palette, for the windows that always look dark.
void applyDarkPalette(QWidget* window);
// The same for the whole application, so that what Qt opens on its own (menus, alerts,
// tool-tips, pop-up lists, message boxes) looks like the windows around it.
void applyDarkAppearance();
