/*
 * Checks the vector symbols by rasterising them and by probing their outlines with single points.
 * symbol() takes a name, a size and at times a weight; the result is judged through its path, in
 * points, or through a pixmap, in device pixels. One helper counts pixels of an exact colour, the
 * other adds up coverage. The tests share only these helpers, so their order doesn't matter.
 */
#include "ui/Symbol.h"

#include <QImage>
#include <QPainter>

#include <gtest/gtest.h>

namespace {
// Every symbol name Lumora's windows use.
const char* const kUsedNames[] = {"record.circle",
                                  "record.circle.fill",
                                  "pause.circle.fill",
                                  "pause.fill",
                                  "play.fill",
                                  "stop.fill",
                                  "arrow.counterclockwise",
                                  "trash",
                                  "video.fill",
                                  "video.slash.fill",
                                  "mic.fill",
                                  "rectangle.dashed.badge.record",
                                  "lock.shield",
                                  "folder",
                                  "circle.fill",
                                  "square.fill",
                                  "rectangle.fill",
                                  "scissors",
                                  "doc.on.doc",
                                  "square.and.arrow.up"};

// Pixels with an alpha of 200 or less are left out, so the soft edge of a shape doesn't add to the
// count.
int tintedPixels(const QImage& image, QRgb tint) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            if (qAlpha(px) > 200 && qRed(px) == qRed(tint) && qGreen(px) == qGreen(tint) &&
                qBlue(px) == qBlue(tint))
                ++n;
        }
    return n;
}

// Sums coverage instead of counting pixels: a half-transparent edge pixel adds about 0.5. At ratio
// 4 one square point is worth 16 device pixels.
qreal inkArea(const Symbol& s) {
    QImage image = s.pixmap(Qt::black, 4).toImage();
    qreal sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            sum += qAlpha(image.pixel(x, y)) / 255.0;
    return sum;
}
} // namespace

TEST(Symbol, EveryUsedNameDrawsInkInsideItsBox) {
    for (const char* name : kUsedNames) {
        SCOPED_TRACE(name);
        const Symbol s = symbol(QString::fromLatin1(name), 14);
        ASSERT_FALSE(s.isNull());
        EXPECT_EQ(s.name(), QString::fromLatin1(name));
        const QRectF box(QPointF(), s.size());
        const QRectF bounds = s.path().boundingRect();
        EXPECT_FALSE(bounds.isEmpty());
        EXPECT_TRUE(box.adjusted(-0.5, -0.5, 0.5, 0.5).contains(bounds)) << "ink leaves the image";
        // A glyph is a mark, not a filled box: some of its box stays clear.
        const qreal area = inkArea(s);
        // Both sides are multiplied by 4 to match the ratio inkArea draws at. A box of 14 by 14
        // points gives 56 * 56 = 3136, so the ink must lie between 156.8 and 2822.4.
        const qreal boxArea = s.size().width() * 4 * s.size().height() * 4;
        EXPECT_GT(area, boxArea * 0.05);
        EXPECT_LT(area, boxArea * 0.9);
    }
}

TEST(Symbol, UnknownNamesAreAbsent) {
    // Names must match exactly: the list tries a mere prefix of a known name, a wrong capital and
    // a trailing space.
    for (const char* name : {"", "record", "no.such.symbol", "Trash", "pause.fill "}) {
        const Symbol s = symbol(QString::fromLatin1(name));
        EXPECT_TRUE(s.isNull()) << name;
        EXPECT_TRUE(s.pixmap(Qt::white).isNull());
        EXPECT_TRUE(s.icon(Qt::white).isNull());
    }
    EXPECT_TRUE(symbol(QStringLiteral("trash"), 0).isNull());
}

TEST(Symbol, CutOutsStayClear) {
    // The centre of the pause bars' gap and the ring between the record dot and its rim.
    const Symbol pause = symbol(QStringLiteral("pause.circle.fill"), 24);
    // The probe is at x = 12 - 2.5 = 9.5, where a bar is cut out of the disc; the centre between
    // the bars is ink again.
    EXPECT_FALSE(pause.path().contains(QPointF(12 * 24 / 24.0 - 2.5, 12)));
    EXPECT_TRUE(pause.path().contains(QPointF(12, 12)));
    const Symbol record = symbol(QStringLiteral("record.circle"), 24);
    EXPECT_TRUE(record.path().contains(QPointF(12, 12)));
    EXPECT_FALSE(record.path().contains(QPointF(12 + 7.5, 12)));
}

TEST(Symbol, ScalesWithPointSizeAndDevicePixelRatio) {
    const Symbol small = symbol(QStringLiteral("video.fill"), 13);
    const Symbol large = symbol(QStringLiteral("video.fill"), 26);
    EXPECT_DOUBLE_EQ(large.size().height(), 2 * small.size().height());
    EXPECT_GT(small.size().width(), small.size().height()) << "a camera is wider than tall";
    const QPixmap pm = small.pixmap(Qt::white, 2.0);
    EXPECT_EQ(pm.devicePixelRatio(), 2.0);
    EXPECT_EQ(pm.height(), 26);
}

TEST(Symbol, DrawsInTheTintOnly) {
    const QColor tint(255, 59, 79);
    const QImage image = symbol(QStringLiteral("stop.fill"), 20)
                             .pixmap(tint, 2)
                             .toImage()
                             .convertToFormat(QImage::Format_ARGB32);
    // Without this minimum the loop below would also pass on an empty image.
    EXPECT_GT(tintedPixels(image, tint.rgb()), 100);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb px = image.pixel(x, y);
            // Partly transparent edge pixels are skipped, as premultiplied storage can round their
            // colour. tint.rgb() carries alpha 255, so whole values compare.
            if (qAlpha(px) == 255) {
                ASSERT_EQ(px, tint.rgb()) << x << "," << y;
            }
        }
}

TEST(Symbol, HeavierWeightsDrawMoreInk) {
    for (const char* name : {"trash", "folder", "arrow.counterclockwise"}) {
        const qreal light = inkArea(symbol(QString::fromLatin1(name), 20, QFont::Light));
        // Both symbols have size 20, so only the weight can add ink; light ink of 1000 needs bold
        // ink above 1200.
        const qreal bold = inkArea(symbol(QString::fromLatin1(name), 20, QFont::Bold));
        EXPECT_GT(bold, light * 1.2) << name;
    }
}
