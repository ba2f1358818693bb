/*
 * Serves a stored display list and main index, and signals displaysChanged() when setDisplays()
 * replaces them.
 */
#pragma once

#include "windows/panel/DisplaySource.h"

// Displays set by the caller, without screens behind them.
class FakeDisplaySource final : public DisplaySource {
    Q_OBJECT
public:
    // The index is taken as given, without a check against the list.
    explicit FakeDisplaySource(QList<DisplayInfo> displays = {}, int mainIndex = -1, QObject* parent = nullptr);

    QList<DisplayInfo> displays() const override { return m_displays; }
    int mainIndex() const override { return m_main; }
    QScreen* screenAt(int) const override { return nullptr; }

    void setDisplays(QList<DisplayInfo> displays, int mainIndex);

private:
    QList<DisplayInfo> m_displays;
    int m_main;
};
