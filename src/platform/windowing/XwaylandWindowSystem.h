#pragma once

#include "platform/windowing/X11WindowSystem.h"

#include "platform/windowing/WaylandOutputs.h"

#include <QList>
#include <QRect>
#include <QString>

#include <vector>

// The window system of an X11 client on Xwayland: X11's in everything, but Xwayland's outputs
// carry no EDID, so a monitor's name is the one the Wayland compositor gives
// (WaylandOutputs::titleOf), read again whenever the screens' arrangement changed.
class XwaylandWindowSystem final : public WindowSystem {
public:
    // `waylandDisplay` empty: $WAYLAND_DISPLAY.
    explicit XwaylandWindowSystem(QString waylandDisplay = QString());

    uint32_t displayID(const QScreen* screen) override { return m_x11.displayID(screen); }
    QString monitorName(const QScreen* screen) override;
    bool compositorRunning() override { return m_x11.compositorRunning(); }
    void keepOnAllDesktops(QWidget* window) override { m_x11.keepOnAllDesktops(window); }
    void leaveOutOfTaskbars(QWidget* window) override { m_x11.leaveOutOfTaskbars(window); }
    bool setShape(QWidget* window, const QRegion& region) override { return m_x11.setShape(window, region); }
    void clearShape(QWidget* window) override { m_x11.clearShape(window); }
    bool makeInputTransparent(QWidget* window) override { return m_x11.makeInputTransparent(window); }

private:
    X11WindowSystem m_x11;
    const QString m_waylandDisplay;
    QList<QRect> m_readFor; // the screens' geometries when m_outputs was read
    std::vector<WaylandOutput> m_outputs;
};
