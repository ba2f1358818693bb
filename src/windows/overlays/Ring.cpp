/*
 * Computes how a click ring looks at a given moment, and which pixels its outline covers when it
 * must be drawn as a hard-edged shape.
 */
#include "windows/overlays/Ring.h"

#include <QEasingCurve>

#include <cmath>

qreal Ring::easeOut(qreal time) {
    // The common ease-out timing: a cubic Bézier through (0,0), (0,0), (0.58,1), (1,1).
    static const QEasingCurve curve = [] {
        QEasingCurve c(QEasingCurve::BezierSpline);
        c.addCubicBezierSegment(QPointF(0, 0), QPointF(0.58, 1), QPointF(1, 1));
        return c;
    }();
    // The clamp pins times before the start or past the end to the first or last frame.
    return curve.valueForProgress(std::clamp(time, 0.0, 1.0));
}

// Growth and fading share one eased progress value. The scale runs from 0.4 to 1.5, so the radius
// goes from 8.8 to 33, while the opacity falls from 1 to 0.
Ring Ring::at(QPointF center, const QColor& color, qreal time) {
    const qreal t = easeOut(time);
    Ring r;
    r.center = center;
    r.color = color;
    r.scale = 0.4 + (1.5 - 0.4) * t;
    r.opacity = 1.0 - t;
    return r;
}

QRegion Ring::strokeRegion() const {
    // Row by row, the pixels whose centres lie between the inner and the outer circle.
    const qreal outer = radius() + lineWidth() / 2;
    const qreal inner = std::max<qreal>(0, radius() - lineWidth() / 2);
    QRegion region;
    const int top = static_cast<int>(std::floor(center.y() - outer));
    const int bottom = static_cast<int>(std::ceil(center.y() + outer));
    auto span = [&region](int y, qreal from, qreal to) {
        // Pixel x has its centre at x + 0.5, hence the half-pixel shifts. A span from 10.2 to 12.9
        // covers pixels 10 to 12; one from 10.6 to 11.4 contains no centre and adds nothing.
        const int x0 = static_cast<int>(std::ceil(from - 0.5));
        const int x1 = static_cast<int>(std::floor(to - 0.5));
        if (x1 >= x0)
            region += QRect(x0, y, x1 - x0 + 1, 1);
    };
    for (int y = top; y <= bottom; ++y) {
        const qreal dy = y + 0.5 - center.y();
        // Rounding outwards can include a row whose centre is beyond the circle, where the square
        // root below would be of a negative number.
        if (std::abs(dy) > outer)
            continue;
        const qreal ox = std::sqrt(outer * outer - dy * dy);
        // Rows crossing the hole give a left and a right piece; rows above or below it give one
        // unbroken piece.
        if (std::abs(dy) < inner) {
            const qreal ix = std::sqrt(inner * inner - dy * dy);
            span(y, center.x() - ox, center.x() - ix);
            span(y, center.x() + ix, center.x() + ox);
        } else {
            span(y, center.x() - ox, center.x() + ox);
        }
    }
    return region;
}
