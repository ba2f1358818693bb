#pragma once

#include <QColor>
#include <QFont>
#include <QIcon>
#include <QPainterPath>
#include <QPixmap>
#include <QSizeF>
#include <QString>
#include <QStringList>

class QPainter;

// A symbol image from Lumora's own set, drawn from vector paths: sharp at any size and device
// pixel ratio, tinted when drawn. A default-constructed Symbol (or one looked up by a name
// outside the set) is null: an absent symbol.
class Symbol final {
public:
    Symbol() = default;

    bool isNull() const { return m_name.isEmpty(); }
    explicit operator bool() const { return !isNull(); }

    // The name doubles as the symbol's accessibility description.
    const QString& name() const { return m_name; }
    qreal pointSize() const { return m_pointSize; }
    QFont::Weight weight() const { return m_weight; }

    // Logical size of the image: pointSize tall, as wide as the glyph's proportions need.
    QSizeF size() const;
    // The glyph's outline to fill, in logical coordinates inside QRectF(QPointF(), size()).
    QPainterPath path() const;

    // Draws the glyph in tint, scaled to fit target with its proportions kept, centred.
    void paint(QPainter& painter, const QRectF& target, const QColor& tint) const;
    // The glyph in tint on a transparent image of size() × devicePixelRatio device pixels.
    QPixmap pixmap(const QColor& tint, qreal devicePixelRatio = 1.0) const;
    QIcon icon(const QColor& tint) const;

    // Every name in the set.
    static QStringList names();
    static bool exists(const QString& name);
    static Symbol named(const QString& name, qreal pointSize, QFont::Weight weight);

private:
    Symbol(QString name, qreal pointSize, QFont::Weight weight)
        : m_name(std::move(name))
        , m_pointSize(pointSize)
        , m_weight(weight) {}

    QString m_name;
    qreal m_pointSize = 0;
    QFont::Weight m_weight = QFont::DemiBold;
};

// The named symbol configured for a point size and weight; null when the set has no such name.
Symbol symbol(const QString& name, qreal size = 14, QFont::Weight weight = QFont::DemiBold);

namespace SymbolPaths {
// The glyph drawn in a design grid 24 units tall (width: aspectRatio × 24), with strokes of
// the given width in grid units. Empty for an unknown name.
QPainterPath glyph(const QString& name, qreal strokeWidth);
qreal aspectRatio(const QString& name);
QStringList names();
} // namespace SymbolPaths
