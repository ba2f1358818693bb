#pragma once

#include <QColor>
#include <QPointF>
#include <QRegion>

// One click ring at a moment of its animation: a circle of radius 22 × scale around center,
// filled with the colour at 0.25 alpha and stroked 3 × scale wide, all at opacity.
struct Ring {
    static constexpr qreal kRadius = 22;
    static constexpr qreal kLineWidth = 3;
    static constexpr int kDurationMs = 550;
    static constexpr int kRemovalMs = 600;

    QPointF center;
    QColor color;
    qreal scale = 0.4;
    qreal opacity = 1.0;

    qreal radius() const { return kRadius * scale; }
    qreal lineWidth() const { return kLineWidth * scale; }
    // The ring at a point of its animation, time running 0 ... 1 over the 0.55 s (eased out).
    static Ring at(QPointF center, const QColor& color, qreal time);
    // The eased-out progress (the standard ease-out curve) for a time 0 ... 1.
    static qreal easeOut(qreal time);
    // The pixels of the stroke, for a window shape where nothing can be blended.
    QRegion strokeRegion() const;
};
