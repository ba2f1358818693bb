#pragma once

#include <QString>

#include <optional>

// Which side of a window the desktop puts the close button on, read from what the desktop
// publishes, so Lumora's frameless windows put theirs on the same side.
namespace ButtonLayout {

enum class Side { Left, Right };

// GTK's decoration layout, "close,minimize:maximize": buttons before the colon are on the left.
// Absent when the layout has no close button.
std::optional<Side> closeSideInGtkLayout(const QString& layout);
// KWin's button strings, where "X" is the close button.
std::optional<Side> closeSideInKdeButtons(const QString& onLeft, const QString& onRight);

// The desktop's choice: KWin's settings on KDE, GTK's settings file, GNOME's window-manager
// preferences; the right where none says.
Side closeSide();

} // namespace ButtonLayout
