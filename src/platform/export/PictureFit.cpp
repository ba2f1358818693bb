/*
 * Scales both sides by one factor, never above 1, then rounds each down to an even number; bounds
 * without a positive width and height set no limit.
 */
#include "platform/export/PictureFit.h"

#include <algorithm>
#include <cmath>

QSize fitWithin(QSize picture, QSize bounds) {
    if (picture.width() <= 0 || picture.height() <= 0)
        return {};
    double scale = 1.0;
    if (bounds.width() > 0 && bounds.height() > 0)
        scale = std::min({1.0, double(bounds.width()) / picture.width(), double(bounds.height()) / picture.height()});
    // The small addend keeps a product such as 719.9999999 at 720 instead of letting it drop to
    // 718.
    auto even = [](double side) { return std::max(2, int(std::floor(side + 1e-6)) & ~1); };
    return {even(picture.width() * scale), even(picture.height() * scale)};
}
