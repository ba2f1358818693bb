#pragma once

#include <cstdint>

class QScreen;

// The display identifier of a screen: on X11 the RandR output behind it (the first output of
// the RandR monitor of that name, else the output of that name). The capture service and the
// settings name displays by the same number. 0 when the screen has none (no X11, no RandR).
uint32_t displayID(const QScreen* screen);

// Whether a compositing manager runs on the X screen (it owns the _NET_WM_CM_S<n> selection).
// Without one, translucent windows show black where they should be clear.
bool compositorRunning();
