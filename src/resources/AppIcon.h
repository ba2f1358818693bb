#pragma once

#include <QIcon>
#include <QImage>
#include <QString>

// Lumora's own application icon, compiled into the program.
namespace AppIcon {

// Where the vector original lives among the program's resources.
inline const QString resourcePath = QStringLiteral(":/lumora/icons/lumora.svg");

// The icon rendered at size × size pixels; a null image when the original is missing or
// cannot be read, or the size is not positive.
QImage render(const QString& svgPath, int size);

} // namespace AppIcon

// The application icon in the usual sizes; empty when the original is missing.
QIcon appIcon();
// The icon at size × size pixels; a null image when it is missing.
QImage appIconImage(int size);
