#pragma once

#include <QColor>

// Legibility of text colours: the contrast ratio of two colours as the accessibility
// guidelines define it, from 1 (the same) to 21 (black on white). Body text wants 4.5 or more.
qreal contrastRatio(const QColor& foreground, const QColor& background);
// What a colour with alpha looks like laid over an opaque one.
QColor composite(const QColor& over, const QColor& under);
