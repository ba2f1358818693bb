#pragma once

#include <QByteArray>
#include <QStringList>

// What Lumora's screen capture needs from the X server: Composite (0.2 or later, for window
// pixmaps), Damage, Render and MIT-SHM.
struct X11CaptureSupport {
    bool connected = false;
    // Names of the extensions the display lacks; empty when capture can work.
    QStringList missing;

    bool sufficient() const { return connected && missing.isEmpty(); }

    // Asks the display (empty name: $DISPLAY) over a short-lived connection of its own.
    static X11CaptureSupport query(const QByteArray& displayName = {});
};
