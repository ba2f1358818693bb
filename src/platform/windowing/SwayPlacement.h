#pragma once

#include "platform/windowing/ManagedPlacement.h"

// sway's own word for it: `swaymsg [id=<X11 window>] move absolute position x y`, which sway
// honours for a floating window after it centred it. Nothing happens when swaymsg fails.
class SwayPlacement final : public ManagedPlacement {
public:
    void moveTo(QWidget* window, const QPoint& topLeft) override;

    // Where sway runs under this process (SWAYSOCK names its socket) and swaymsg is there.
    static bool available();
};
