#pragma once

#include "platform/windowing/WindowSystem.h"

// The window system of Qt's own X connection (an X server or Xwayland): RandR outputs as display
// identifiers, the compositing manager's selection, EWMH window states (sticky, above, left out of
// task bars), the Shape extension.
// Where the application does not run on X11, it answers as if there were no such features.
class X11WindowSystem final : public WindowSystem {
public:
    uint32_t displayID(const QScreen* screen) override;
    QString monitorName(const QScreen* screen) override;
    bool compositorRunning() override;
    void keepOnAllDesktops(QWidget* window) override;
    void leaveOutOfTaskbars(QWidget* window) override;
    bool setShape(QWidget* window, const QRegion& region) override;
    void clearShape(QWidget* window) override;
    bool makeInputTransparent(QWidget* window) override;

private:
    // The EDID block the monitor on the screen's RandR output sent; empty when there is none (a
    // virtual output, a monitor that sends none).
    QByteArray edid(const QScreen* screen);
};
