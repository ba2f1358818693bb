/*
 * Lays the text colour over its background, turns both into relative luminance and divides the
 * lighter by the darker, so swapping light and dark text needs no special case.
 */
#include "ui/Contrast.h"

#include <algorithm>
#include <cmath>

namespace {
qreal linear(qreal channel) {
    return channel <= 0.04045 ? channel / 12.92 : std::pow((channel + 0.055) / 1.055, 2.4);
}

qreal luminance(const QColor& c) {
    const QColor rgb = c.toRgb();
    return 0.2126 * linear(rgb.redF()) + 0.7152 * linear(rgb.greenF()) + 0.0722 * linear(rgb.blueF());
}
} // namespace

qreal contrastRatio(const QColor& foreground, const QColor& background) {
    // Alpha counts: white at 0.5 over black is measured as mid grey.
    const qreal a = luminance(composite(foreground, background));
    const qreal b = luminance(background);
    return (std::max(a, b) + 0.05) / (std::min(a, b) + 0.05);
}

QColor composite(const QColor& over, const QColor& under) {
    const QColor o = over.toRgb(), u = under.toRgb();
    // Only the upper colour's alpha is used; the lower one is taken as opaque.
    const qreal a = o.alphaF();
    return QColor::fromRgbF(o.redF() * a + u.redF() * (1 - a), o.greenF() * a + u.greenF() * (1 - a),
                            o.blueF() * a + u.blueF() * (1 - a), 1.0f);
}
