#pragma once

#include "platform/windowing/WindowSystem.h"

// Only what Qt itself offers: for native Wayland windows, where the compositor owns placement,
// stacking and blending, and for tests on Qt's offscreen platform. A screen's display identifier
// comes from its output's name; windows are not shaped.
class QtWindowSystem final : public WindowSystem {
public:
    // `composited`: whether translucent windows are blended (every Wayland compositor does).
    explicit QtWindowSystem(bool composited);

    uint32_t displayID(const QScreen* screen) override;
    QString monitorName(const QScreen* screen) override;
    bool compositorRunning() override;
    void keepOnAllDesktops(QWidget* window) override;
    void leaveOutOfTaskbars(QWidget* window) override;
    bool setShape(QWidget* window, const QRegion& region) override;
    void clearShape(QWidget* window) override;
    bool makeInputTransparent(QWidget* window) override;

private:
    bool m_composited;
};
