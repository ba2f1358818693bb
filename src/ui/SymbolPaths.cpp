// Lumora's symbol glyphs, drawn in a grid 24 units tall. Strokes are turned into outlines so
// every glyph is one path to fill; cut-outs are path subtractions.
#include "ui/Symbol.h"

#include <QPainterPathStroker>

#include <functional>
#include <map>

namespace {
using Glyph = std::function<QPainterPath(qreal s)>;

// simplified() merges the places where the stroke overlaps itself, such as tight corners, into a
// single outline.
QPainterPath stroke(const QPainterPath& line, qreal width, Qt::PenCapStyle cap = Qt::RoundCap) {
    QPainterPathStroker stroker;
    stroker.setWidth(width);
    stroker.setCapStyle(cap);
    stroker.setJoinStyle(Qt::RoundJoin);
    return stroker.createStroke(line).simplified();
}

QPainterPath disk(qreal cx, qreal cy, qreal r) {
    QPainterPath p;
    p.addEllipse(QPointF(cx, cy), r, r);
    return p;
}

// r runs along the middle of the band, which reaches width / 2 to either side; width must stay
// below 2 × r to leave a hole. "record.circle" passes 10.5 - s / 2, so its outer edge stays at
// 10.5 and heavier weights grow inwards.
QPainterPath ring(qreal cx, qreal cy, qreal r, qreal width) {
    return disk(cx, cy, r + width / 2).subtracted(disk(cx, cy, r - width / 2));
}

QPainterPath rounded(qreal x, qreal y, qreal w, qreal h, qreal radius) {
    QPainterPath p;
    p.addRoundedRect(QRectF(x, y, w, h), radius, radius);
    return p;
}

QPainterPath line(QPointF a, QPointF b) {
    QPainterPath p(a);
    p.lineTo(b);
    return p;
}

// Closing adds the edge back to the first point and gives that corner a join, where an open line
// would have two caps. An empty list gives an empty path.
QPainterPath polyline(std::initializer_list<QPointF> points, bool closed = false) {
    QPainterPath p;
    bool first = true;
    for (const QPointF& pt : points) {
        if (first)
            p.moveTo(pt);
        else
            p.lineTo(pt);
        first = false;
    }
    if (closed)
        p.closeSubpath();
    return p;
}

// A filled polygon with its corners rounded by a round-joined stroke of its own outline.
QPainterPath softPolygon(std::initializer_list<QPointF> points, qreal rounding) {
    QPainterPath outline = polyline(points, true);
    QPainterPath fill = outline;
    fill.setFillRule(Qt::WindingFill);
    // The stroke is centred on the outline, so the shape grows by rounding / 2 on every side: the
    // left edge of "play.fill", given at x 6.5 with rounding 2.4, ends up at 5.3.
    return fill.united(stroke(outline, rounding));
}

// The body ends at x 22.5 and the lens, widened by 0.8 through its rounding, begins at 23.2, which
// keeps a gap of 0.7 between them.
QPainterPath videoBody() {
    return rounded(1.5, 5, 21, 14, 3.5)
        .united(softPolygon({{24, 10}, {32.5, 5.5}, {32.5, 18.5}, {24, 14}}, 1.6));
}

// Built on the first call and kept. The first number of an entry is the width Symbol reserves, as
// a multiple of the height, so a drawing has to stay within 24 times that number or it leaves its
// box. The functions take the stroke width s, and parts that ignore it look the same at every
// weight.
const std::map<QString, std::pair<qreal, Glyph>>& glyphs() {
    // name -> (aspect ratio, drawing)
    static const std::map<QString, std::pair<qreal, Glyph>> table = {
        {"record.circle",
         {1.0, [](qreal s) { return ring(12, 12, 10.5 - s / 2, s).united(disk(12, 12, 5.2)); }}},
        {"record.circle.fill",
         {1.0, [](qreal s) { return disk(12, 12, 11).subtracted(ring(12, 12, 6.4 + s * 0.3, s * 0.75)); }}},
        {"pause.circle.fill",
         {1.0,
          [](qreal s) {
              // The inner edges stay at 10.2 and 13.8 and the bars widen outwards, so the gap of
              // 3.6 between them holds at every weight.
              const qreal w = 1.6 + s * 0.5;
              return disk(12, 12, 11)
                  .subtracted(rounded(10.2 - w, 7, w, 10, w / 3))
                  .subtracted(rounded(13.8, 7, w, 10, w / 3));
          }}},
        {"pause.fill",
         {1.0,
          [](qreal s) {
              // Here the outer edges stay at 4.5 and 19.5 and the bars widen inwards: at s = 2.35
              // each is 5.94 wide, which leaves a gap of 3.12.
              return rounded(4.5, 3, 5 + s * 0.4, 18, 1.6)
                  .united(rounded(19.5 - 5 - s * 0.4, 3, 5 + s * 0.4, 18, 1.6));
          }}},
        {"play.fill",
         {1.0,
          [](qreal) {
              return softPolygon({{6.5, 3.5}, {20.5, 12}, {6.5, 20.5}}, 2.4);
          }}},
        {"stop.fill", {1.0, [](qreal) { return rounded(4, 4, 16, 16, 3.5); }}},
        {"arrow.counterclockwise",
         {1.0,
          [](qreal s) {
              QPainterPath arc;
              const QRectF box(3.5, 4.5, 17, 17);
              arc.arcMoveTo(box, 90);
              // Negative sweeps run clockwise in Qt. The arc starts at the top, (12, 4.5), and
              // goes 290 degrees round to the upper left, leaving 70 degrees open. The arrow head
              // sits on its start and points left into that opening.
              arc.arcTo(box, 90, -290);
              QPainterPath head = softPolygon({{7.2, 4.5}, {13.2, 0.9}, {13.2, 8.1}}, 1.0);
              return stroke(arc, s).united(head);
          }}},
        {"trash",
         {1.0,
          [](qreal s) {
              QPainterPath lid = line({3.5, 6}, {20.5, 6});
              QPainterPath handle = polyline({{9, 5.5}, {9, 3}, {15, 3}, {15, 5.5}});
              QPainterPath body = polyline({{5.8, 6.5}, {7, 20.5}, {17, 20.5}, {18.2, 6.5}});
              QPainterPath p = stroke(lid, s).united(stroke(handle, s * 0.8)).united(stroke(body, s));
              p = p.united(stroke(line({10, 10}, {10.3, 17}), s * 0.7))
                      .united(stroke(line({14, 10}, {13.7, 17}), s * 0.7));
              return p;
          }}},
        {"video.fill", {1.42, [](qreal) { return videoBody(); }}},
        {"video.slash.fill",
         {1.42,
          [](qreal s) {
              const QPainterPath slash = line({4, 1.5}, {30, 22.5});
              // The wide cut has to come before the slash is added, or it would erase the slash as
              // well. It leaves a clear band of 0.8 × s on either side, 1.88 at s = 2.35.
              return videoBody().subtracted(stroke(slash, s * 2.6)).united(stroke(slash, s));
          }}},
        {"mic.fill",
         {1.0,
          [](qreal s) {
              QPainterPath cradle;
              const QRectF box(5, 3.5, 14, 14);
              // This is exactly where the arc begins, at 180 degrees on the box; from any other
              // point arcTo() would first draw a joining line. The arc runs through the bottom at
              // (12, 17.5), where the stand starts.
              cradle.moveTo(5, 10.5);
              cradle.arcTo(box, 180, 180);
              return rounded(8, 1.5, 8, 14, 4)
                  .united(stroke(cradle, s * 0.85))
                  .united(stroke(line({12, 17.5}, {12, 21}), s * 0.85))
                  .united(stroke(line({8.5, 21.5}, {15.5, 21.5}), s * 0.85));
          }}},
        {"rectangle.dashed.badge.record",
         {1.3,
          [](qreal s) {
              QPainterPathStroker dashed;
              dashed.setWidth(s * 0.85);
              // Flat caps end each dash where the pattern does; round ones would reach half a
              // stroke width into the gaps.
              dashed.setCapStyle(Qt::FlatCap);
              dashed.setJoinStyle(Qt::RoundJoin);
              dashed.setDashPattern({2.2, 1.6});
              QPainterPath frame = dashed.createStroke(rounded(1.5, 3.5, 25, 16.5, 3)).simplified();
              const QPointF badge(24.5, 18);
              // Clears room for the badge before it is added. The cut has radius 6.5 + 0.5 × s and
              // the badge ring reaches 5.2 + 0.4 × s, so at s = 2.35 a gap of about 1.5 stays
              // between frame and badge.
              frame = frame.subtracted(disk(badge.x(), badge.y(), 6.5 + s * 0.5));
              return frame.united(ring(badge.x(), badge.y(), 5.2, s * 0.8))
                  .united(disk(badge.x(), badge.y(), 2.6));
          }}},
        {"lock.shield",
         {1.0,
          [](qreal s) {
              QPainterPath shield;
              // The right half is drawn downwards and the left half back up, with control points
              // mirrored about x = 12; change them in pairs to keep the shield symmetric.
              shield.moveTo(12, 1.8);
              shield.cubicTo(15, 3.6, 17.5, 4.5, 20.5, 4.8);
              shield.cubicTo(20.5, 13, 18, 19, 12, 22.2);
              shield.cubicTo(6, 19, 3.5, 13, 3.5, 4.8);
              shield.cubicTo(6.5, 4.5, 9, 3.6, 12, 1.8);
              shield.closeSubpath();
              QPainterPath shackle;
              const QRectF box(9.6, 7.6, 4.8, 5.6);
              shackle.moveTo(9.6, 11.5);
              // The arc begins at (9.6, 10.4), above the current point, so arcTo() draws the left
              // leg by itself. The right leg is the lineTo() below. Both end at y 11.5, inside the
              // lock body that starts at 11.
              shackle.arcTo(box, 180, -180);
              shackle.lineTo(14.4, 11.5);
              return stroke(shield, s).united(rounded(8.3, 11, 7.4, 6, 1.2)).united(stroke(shackle, s * 0.7));
          }}},
        {"folder",
         {1.0,
          [](qreal s) {
              QPainterPath outline =
                  polyline({{2.5, 5}, {9, 5}, {11, 7.3}, {21.5, 7.3}, {21.5, 19.5}, {2.5, 19.5}}, true);
              return stroke(outline, s).united(stroke(line({2.5, 10}, {21.5, 10}), s * 0.8));
          }}},
        {"circle.fill", {1.0, [](qreal) { return disk(12, 12, 10.5); }}},
        {"square.fill", {1.0, [](qreal) { return rounded(3, 3, 18, 18, 4); }}},
        {"rectangle.fill", {1.3, [](qreal) { return rounded(1.5, 5, 28.2, 14, 3.5); }}},
        {"scissors",
         {1.0,
          [](qreal s) {
              return ring(7, 18, 3.2, s * 0.85)
                  .united(ring(17, 18, 3.2, s * 0.85))
                  .united(stroke(line({9.2, 15.2}, {17.5, 2.5}), s))
                  .united(stroke(line({14.8, 15.2}, {6.5, 2.5}), s));
          }}},
        {"doc.on.doc",
         {1.0,
          [](qreal s) {
              QPainterPath back = stroke(rounded(8.5, 2, 12, 15.5, 2.2), s * 0.85);
              QPainterPath frontArea = rounded(3.5, 6.5, 12, 15.5, 2.2);
              QPainterPath front = stroke(frontArea, s * 0.85);
              // Covers the front sheet's whole area plus a margin, so the back sheet's lines
              // vanish behind it although the front is only an outline. The margin clears 0.675 ×
              // s beyond the front line, about 1.6 at s = 2.35.
              QPainterPath gap = stroke(frontArea, s * 2.2).united(frontArea);
              return back.subtracted(gap).united(front);
          }}},
        {"square.and.arrow.up",
         {1.0,
          [](qreal s) {
              // Left open at the top between x 8.5 and 15.5, where the arrow's shaft passes
              // through.
              QPainterPath box = polyline({{8.5, 9}, {5, 9}, {5, 21}, {19, 21}, {19, 9}, {15.5, 9}});
              return stroke(box, s * 0.9)
                  .united(stroke(line({12, 2.5}, {12, 15}), s * 0.9))
                  .united(stroke(polyline({{8.3, 6.2}, {12, 2.5}, {15.7, 6.2}}), s * 0.9));
          }}},
    };
    return table;
}
} // namespace

namespace SymbolPaths {
QPainterPath glyph(const QString& name, qreal strokeWidth) {
    const auto& table = glyphs();
    auto it = table.find(name);
    if (it == table.end())
        return {};
    // Simplified paths have no overlapping parts and fill correctly with the odd-even rule,
    // which keeps the cut-outs open.
    return it->second.second(strokeWidth).simplified();
}

qreal aspectRatio(const QString& name) {
    const auto& table = glyphs();
    auto it = table.find(name);
    // An unknown name counts as square, so a size computed from the ratio does not collapse to
    // zero width.
    return it == table.end() ? 1.0 : it->second.first;
}

QStringList names() {
    QStringList out;
    // The map is sorted by key, so the names come out in string order and not in the order of the
    // table.
    for (const auto& [name, _] : glyphs())
        out << name;
    return out;
}
} // namespace SymbolPaths
