#pragma once

#include <QPoint>

class QWidget;

// Puts a window the window manager manages where Lumora placed it, on desktops that decide the
// place themselves: sway centres every floating X11 window as it maps it, so the welcome window
// would land on top of the panel. Main thread only.
class ManagedPlacement {
public:
    virtual ~ManagedPlacement() = default;
    // `window` is mapped; its top-left corner belongs at `topLeft` (global coordinates).
    virtual void moveTo(QWidget* window, const QPoint& topLeft) = 0;
};
