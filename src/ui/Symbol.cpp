/*
 * Turns a symbol's name, point size and weight into outlines, pixmaps and icons. The weight
 * becomes a stroke width, SymbolPaths draws the glyph with it, and the result is cached in grid
 * units and scaled for each use. Painting, and the pixmaps and icons built on it, share that one
 * cached outline, and a null symbol gives empty results throughout.
 */
#include "ui/Symbol.h"

#include <QHash>
#include <QPainter>
#include <QTransform>

#include <cmath>

namespace {
constexpr qreal kGrid = 24.0;

// Heavier weights draw thicker strokes, as a font's weights do.
qreal strokeForWeight(QFont::Weight weight) {
    // Weight 100 gives a stroke of 1.0 grid units, 400 gives 1.81 and DemiBold (600) gives 2.35.
    return 1.0 + 0.27 * (static_cast<int>(weight) / 100.0 - 1.0);
}

// The reference points into the hash and may dangle after the next insertion, so use it at once
// and don't keep it. Size is not part of the key, because callers scale the outline afterwards.
const QPainterPath& cachedGlyph(const QString& name, QFont::Weight weight) {
    // Main thread only, like every widget that draws symbols.
    static QHash<QString, QPainterPath> cache;
    const QString key = name + QLatin1Char('/') + QString::number(static_cast<int>(weight));
    auto it = cache.find(key);
    if (it == cache.end())
        it = cache.insert(key, SymbolPaths::glyph(name, strokeForWeight(weight)));
    return *it;
}
} // namespace

QSizeF Symbol::size() const {
    if (isNull())
        return {};
    return {m_pointSize * SymbolPaths::aspectRatio(m_name), m_pointSize};
}

QPainterPath Symbol::path() const {
    if (isNull())
        return {};
    const qreal scale = m_pointSize / kGrid;
    return QTransform::fromScale(scale, scale).map(cachedGlyph(m_name, m_weight));
}

void Symbol::paint(QPainter& painter, const QRectF& target, const QColor& tint) const {
    if (isNull() || target.isEmpty())
        return;
    const QSizeF natural = size();
    // The smaller ratio makes both sides fit: a square 14 point symbol in a 40×20 target is drawn
    // 20×20, with 10 units free on its left and right.
    const qreal scale = std::min(target.width() / natural.width(), target.height() / natural.height());
    const QSizeF drawn = natural * scale;
    const QPointF origin(target.x() + (target.width() - drawn.width()) / 2,
                         target.y() + (target.height() - drawn.height()) / 2);
    const qreal gridScale = drawn.height() / kGrid;
    QTransform t;
    t.translate(origin.x(), origin.y());
    t.scale(gridScale, gridScale);
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    painter.drawPath(t.map(cachedGlyph(m_name, m_weight)));
    painter.restore();
}

QPixmap Symbol::pixmap(const QColor& tint, qreal devicePixelRatio) const {
    if (isNull())
        return {};
    const QSizeF logical = size();
    // Rounded up so that no fraction of the glyph is cut off: a width of 19.88 at ratio 1 needs 20
    // pixels.
    QPixmap pm(
        QSize(std::ceil(logical.width() * devicePixelRatio), std::ceil(logical.height() * devicePixelRatio)));
    // Must be set before the painter opens, so that paint() can work in logical coordinates.
    pm.setDevicePixelRatio(devicePixelRatio);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    paint(p, QRectF(QPointF(), logical), tint);
    return pm;
}

QIcon Symbol::icon(const QColor& tint) const {
    if (isNull())
        return {};
    QIcon icon;
    for (qreal dpr : {1.0, 2.0, 3.0})
        icon.addPixmap(pixmap(tint, dpr));
    return icon;
}

QStringList Symbol::names() {
    return SymbolPaths::names();
}

bool Symbol::exists(const QString& name) {
    return SymbolPaths::names().contains(name);
}

Symbol Symbol::named(const QString& name, qreal pointSize, QFont::Weight weight) {
    // Written as a negation so that NaN is refused too. A positive size also keeps the divisions
    // in paint() away from zero.
    if (!exists(name) || !(pointSize > 0))
        return {};
    return Symbol(name, pointSize, weight);
}

Symbol symbol(const QString& name, qreal size, QFont::Weight weight) {
    return Symbol::named(name, size, weight);
}
