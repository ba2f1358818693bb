#pragma once

#include <QColor>
#include <QString>

// The product name and the brand colours (sRGB).
namespace Brand {
inline const QString name = QStringLiteral("Lumora");
QColor accent(); // violet: primary buttons, left-click rings
QColor pink();   // right-click rings, warning notes
QColor record(); // the record button, the stop button, the recording dot
} // namespace Brand
