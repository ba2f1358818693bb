#pragma once

#include "capture/api/CaptureService.h"

#include <QString>

#include <cstdint>
#include <vector>

class X11Connection;

// Displays are the RandR 1.5 monitors. A display's identifier is the RandR output id of its
// monitor's first output (a monitor without outputs, made with `xrandr --setmonitor ... none`,
// uses its name atom). Without monitors the whole root is one display, named by the first
// output of the screen, or 0 when there is none.
std::vector<CaptureDisplay> x11Displays(X11Connection& connection);

// The display identifier of the screen Qt names `outputName` (QScreen::name(): the monitor's or
// the output's name), computed by the rule above on the given X display ($DISPLAY when empty).
// 0 when no display has that name.
uint32_t x11DisplayIdForOutputName(const QString& outputName, const QString& displayName = QString());
uint32_t x11DisplayIdForOutputName(X11Connection& connection, const QString& outputName);
