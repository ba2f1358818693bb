#pragma once

#include <QString>

// Whether a display server answers, asked over a short-lived connection before Qt opens its own
// (Qt aborts the process when its display is missing).
namespace DisplayProbe {

// An X server or Xwayland; `display` as in $DISPLAY (empty: no display).
bool x11Answers(const QString& display);
// A Wayland compositor's socket: `display` as in $WAYLAND_DISPLAY, a name in $XDG_RUNTIME_DIR or
// an absolute path.
bool waylandAnswers(const QString& display);

} // namespace DisplayProbe
