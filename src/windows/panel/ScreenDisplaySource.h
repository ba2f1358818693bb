#pragma once

#include "windows/panel/DisplaySource.h"

class WindowSystem;

// The application's screens (QGuiApplication::screens), the primary one as main screen,
// named by the window system's display identifier.
class ScreenDisplaySource final : public DisplaySource {
    Q_OBJECT
public:
    // `system` outlives the source.
    explicit ScreenDisplaySource(WindowSystem& system, QObject* parent = nullptr);

    QList<DisplayInfo> displays() const override;
    int mainIndex() const override;
    QScreen* screenAt(int index) const override;

private:
    void watch(QScreen* screen);

    WindowSystem& m_system;
};
