#pragma once

#include "windows/panel/DisplaySource.h"

// The application's screens (QGuiApplication::screens), the primary one as main screen,
// named by their display identifier (ui/Screens.h).
class ScreenDisplaySource final : public DisplaySource {
    Q_OBJECT
public:
    explicit ScreenDisplaySource(QObject* parent = nullptr);

    QList<DisplayInfo> displays() const override;
    int mainIndex() const override;
    QScreen* screenAt(int index) const override;

private:
    void watch(QScreen* screen);
};
