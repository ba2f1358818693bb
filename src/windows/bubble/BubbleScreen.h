#pragma once

#include <QList>
#include <QRect>

#include <cstdint>
#include <functional>

// What the bubble needs to know of a screen: its display identifier, its whole area and the
// part of it not covered by panels and docks, in global coordinates.
struct BubbleScreen {
    uint32_t displayID = 0;
    QRect geometry;
    QRect availableGeometry;

    friend bool operator==(const BubbleScreen&, const BubbleScreen&) = default;
};

// The screens to place the bubble on, the main screen first.
using BubbleScreens = std::function<QList<BubbleScreen>()>;
