#pragma once

#include <QRegion>
#include <QString>

#include <cstdint>

class QScreen;
class QWidget;

// What Lumora's windows need from the desktop's window system beyond Qt: the display identifier
// capture names a screen by, whether a compositor blends translucent windows, windows kept on
// every desktop, and window shapes. Main thread only.
class WindowSystem {
public:
    virtual ~WindowSystem() = default;

    // The identifier the capture service and the settings name this screen's display by; 0 when
    // the screen has none (null, or a window system that names displays otherwise).
    virtual uint32_t displayID(const QScreen* screen) = 0;
    // The monitor's own name as its maker gave it ("DELL U2720Q"); empty when the monitor tells
    // none. On X11 never the name of the output it is plugged into; on Xwayland, where no output
    // has an EDID, what the compositor calls it (its connector as the last resort).
    virtual QString monitorName(const QScreen* screen) = 0;
    // Without a compositor, translucent windows show black where they should be clear.
    virtual bool compositorRunning() = 0;
    // Puts a shown window on every desktop and above full-screen windows.
    virtual void keepOnAllDesktops(QWidget* window) = 0;
    // Leaves the window out of task bars, pagers and window switchers: it is part of what the
    // user records with, not a window of its own to go to.
    virtual void leaveOutOfTaskbars(QWidget* window) = 0;
    // Sets the window's bounding shape; unlike QWidget::setMask an empty region is allowed and
    // hides the window's every pixel. False where windows cannot be shaped.
    virtual bool setShape(QWidget* window, const QRegion& region) = 0;
    // The whole rectangle shows again.
    virtual void clearShape(QWidget* window) = 0;
    // An empty input shape: the pointer passes through all of the window.
    virtual bool makeInputTransparent(QWidget* window) = 0;
};
