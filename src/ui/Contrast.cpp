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

QColor withContrast(const QColor& colour, const QColor& against, qreal ratio) {
    if (contrastRatio(colour, against) >= ratio)
        return colour;
    const QColor hsl = colour.toHsl();
    const qreal hue = std::max<qreal>(0, hsl.hslHueF()); // -1 for greys
    // Away from the background; from one of its own lightness, towards whichever end is further
    // (0.179 is the luminance as far in contrast from black as from white).
    const qreal own = luminance(composite(colour, against)), behind = luminance(against);
    const bool darken = behind > own || (behind == own && behind > 0.179);
    // As it will be painted: eight bits a channel, so a colour just at the ratio may round below it.
    const auto at = [&](qreal lightness) {
        const QColor c = QColor::fromHslF(hue, hsl.hslSaturationF(), lightness, hsl.alphaF());
        return QColor::fromRgba(c.rgba()).convertTo(colour.spec());
    };
    // Contrast grows monotonically as the lightness moves away from `against`'s side: bisect for
    // the smallest move that is enough.
    qreal near = hsl.lightnessF(), far = darken ? 0.0 : 1.0;
    if (contrastRatio(at(far), against) < ratio)
        return at(far);
    for (int step = 0; step < 24; ++step) {
        const qreal middle = (near + far) / 2;
        (contrastRatio(at(middle), against) >= ratio ? far : near) = middle;
    }
    return at(far);
}
