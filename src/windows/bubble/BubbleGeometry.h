#pragma once

#include "settings/BubbleShape.h"
#include "windows/bubble/BubbleScreen.h"

#include <QRectF>
#include <QSizeF>

#include <array>
#include <optional>

// The bubble's sizes and placement. Frames are in global coordinates with y growing downwards;
// "the bottom-left corner" of a screen is where the first bubble sits.
namespace BubbleGeometry {

inline constexpr std::array<int, 4> baseSizes{130, 190, 270, 370};
// Wide bubbles are 1.45 times as wide as the base size, and 16:9.
inline constexpr long long widePercent = 145;
// Distance kept from the edges of the available area when the bubble is resized.
inline constexpr double edgeInset = 8;
// Distance from the left and bottom edges of the available area where a bubble is placed.
inline constexpr double cornerOffset = 40;
// The frame of a bubble before its first sizing.
inline constexpr double initialSide = 190;
// The available area assumed when there is no screen at all.
inline const QRectF fallbackScreen{0, 0, 1440, 900};
inline constexpr double wideCornerRadius = 26;

// Width and height for a shape and any size index (clamped to the table).
QSizeF dimensions(BubbleShape shape, long long sizeIndex);

// The screen a frame lies on: the one it overlaps most; none when it overlaps none.
std::optional<BubbleScreen> screenOf(const QRectF& frame, const QList<BubbleScreen>& screens);

// `frame` resized to `size` around its centre and, when it lies on a screen, kept edgeInset
// inside that screen's available area (a bubble larger than the area ends at its bottom-right
// bound).
QRectF resized(const QRectF& frame, QSizeF size, const QList<BubbleScreen>& screens);

// A frame of `size` at the bottom-left corner of an available area, cornerOffset inside it.
QRectF atCorner(const QRectF& availableArea, QSizeF size);

// The first frame of a bubble: initialSide square at the main screen's corner.
QRectF initialFrame(const QList<BubbleScreen>& screens);

// `frame` moved to the corner of `target` unless it lies on that display already. Only the
// position changes, and it is not clamped.
QRectF ensuredOn(const QRectF& frame, const BubbleScreen& target, const QList<BubbleScreen>& screens);

// The rounding of the outline for a shape in a frame of this size.
double cornerRadius(BubbleShape shape, QSizeF size);

} // namespace BubbleGeometry
