/*
 * Computes the camera bubble's size and position with functions that keep no state: frames and
 * screens come in, a new frame goes out. A shape and a size index become a size, and that size
 * becomes a frame either around an old centre or at a screen corner. Resizing and moving between
 * screens both first ask screenOf which screen the frame lies on.
 */
#include "windows/bubble/BubbleGeometry.h"

#include <algorithm>

namespace BubbleGeometry {

QSizeF dimensions(BubbleShape shape, long long sizeIndex) {
    const long long last = static_cast<long long>(baseSizes.size()) - 1;
    // Negative indexes become 0 and those past the end become the last one, 3, so the cast to
    // size_t can't wrap.
    const long long index = std::max(std::min(sizeIndex, last), 0LL);
    const long long base = baseSizes[static_cast<size_t>(index)];
    if (shape == BubbleShape::wide) {
        // In whole numbers, so a product that ends in exactly one half (188.5, 536.5) is not at
        // the mercy of 1.45's binary form. Both sides come from the unrounded product; halves
        // go up (away from zero, as all values are positive).
        const long long width = (base * widePercent + 50) / 100;
        // 1600 is 100 for the percent times 16 for the ratio, and 800 is half of it, for rounding.
        // Base 190 gives 27550, so a width of 276 and a height of 248750 / 1600 = 155.
        const long long height = (base * widePercent * 9 + 800) / 1600;
        return QSizeF(double(width), double(height));
    }
    return QSizeF(double(base), double(base));
}

std::optional<BubbleScreen> screenOf(const QRectF& frame, const QList<BubbleScreen>& screens) {
    std::optional<BubbleScreen> best;
    double bestArea = 0;
    for (const BubbleScreen& screen : screens) {
        const QRectF overlap = frame.intersected(QRectF(screen.geometry));
        const double area = overlap.width() * overlap.height();
        // Frames that miss the screen have area 0 and never pass; on a tie the earlier screen
        // stays.
        if (area > bestArea) {
            bestArea = area;
            best = screen;
        }
    }
    return best;
}

QRectF resized(const QRectF& frame, QSizeF size, const QList<BubbleScreen>& screens) {
    const QPointF centre = frame.center();
    double x = centre.x() - size.width() / 2;
    double y = centre.y() - size.height() / 2;
    if (const std::optional<BubbleScreen> screen = screenOf(frame, screens)) {
        const QRectF area(screen->availableGeometry);
        // The far bound is applied last, so it wins when both can't hold. In an area from 0 to
        // 1440, a 370 wide bubble centred on 1400 would start at 1215 and is pulled back to 1062.
        x = std::min(std::max(x, area.left() + edgeInset), area.right() - size.width() - edgeInset);
        y = std::min(std::max(y, area.top() + edgeInset), area.bottom() - size.height() - edgeInset);
    }
    return QRectF(QPointF(x, y), size);
}

QRectF atCorner(const QRectF& availableArea, QSizeF size) {
    return QRectF(QPointF(availableArea.left() + cornerOffset, availableArea.bottom() - cornerOffset - size.height()), size);
}

QRectF initialFrame(const QList<BubbleScreen>& screens) {
    const QRectF area = screens.isEmpty() ? fallbackScreen : QRectF(screens.front().availableGeometry);
    return atCorner(area, QSizeF(initialSide, initialSide));
}

QRectF ensuredOn(const QRectF& frame, const BubbleScreen& target, const QList<BubbleScreen>& screens) {
    const std::optional<BubbleScreen> current = screenOf(frame, screens);
    // Screens without an identifier (no RandR) are told apart by where they are.
    if (current && current->displayID == target.displayID && (target.displayID != 0 || current->geometry == target.geometry))
        return frame;
    // Also reached when the frame overlaps no screen, which brings a stranded bubble back.
    return atCorner(QRectF(target.availableGeometry), frame.size());
}

double cornerRadius(BubbleShape shape, QSizeF size) {
    if (shape == BubbleShape::circle)
        return std::min(size.width(), size.height()) * 0.5;
    return wideCornerRadius;
}

} // namespace BubbleGeometry
