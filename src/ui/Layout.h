#pragma once

#include "ui/Palette.h"

#include <QFont>
#include <QMargins>
#include <QString>

class Label;
class QWidget;

// A one-line label in the system font, cut off at the tail when too narrow.
Label* makeLabel(const QString& text, qreal size = 12, QFont::Weight weight = QFont::Normal,
                 const QColor& color = secondaryLabelColor());
// The text in upper case, 10 semibold, tertiary colour.
Label* sectionHeader(const QString& text);
// Label on the left (12.5, primary colour), control on the right, free space between; the row is
// exactly width wide. A Switch (or check box) keeps its natural width, any other control is
// made controlWidth wide. The label also becomes the control's accessible name.
QWidget* formRow(const QString& label, QWidget* control, int width = 268, int controlWidth = 158);
// A horizontal separator line of a fixed width.
QWidget* divider(int width = 268);
// Adds view to container, its four edges pinned to the container's with the insets.
void pin(QWidget* view, QWidget* container, const QMargins& insets = QMargins());
