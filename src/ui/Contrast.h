#pragma once

#include <QColor>

// Legibility of text colours: the contrast ratio of two colours as the accessibility
// guidelines define it, from 1 (the same) to 21 (black on white). Body text wants 4.5 or more.
qreal contrastRatio(const QColor& foreground, const QColor& background);
// What a colour with alpha looks like laid over an opaque one.
QColor composite(const QColor& over, const QColor& under);
// `colour` with its lightness moved, hue and saturation kept, just far enough towards black or
// white (away from `against`) that the two reach `ratio`; unchanged when they already do.
QColor withContrast(const QColor& colour, const QColor& against, qreal ratio);
