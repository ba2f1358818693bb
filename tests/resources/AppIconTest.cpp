/*
 * Renders the application icon at several sizes and samples single pixels to check its shape and
 * colours, then checks that bad sources and sizes give an empty image.
 */
#include "resources/AppIcon.h"

#include <QColor>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

TEST(AppIcon, RendersTheBadgeAtEverySize) {
    for (int size : {16, 38, 64, 256}) {
        const QImage image = appIconImage(size);
        ASSERT_FALSE(image.isNull()) << size;
        EXPECT_EQ(image.size(), QSize(size, size));
        // Corners stay transparent (rounded square), the badge is violet, the ring white.
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0) << size;
        // At 16 and 38 pixels only the size and the corner are checked.
        if (size >= 64) {
            // Sample points scale with the size: at 256 the badge is read at (48, 128) and the
            // ring at (128, 63), at 64 they are (12, 32) and (32, 16).
            const QColor badge = image.pixelColor(size * 3 / 16, size / 2);
            EXPECT_GT(badge.blue(), 200) << size;
            EXPECT_LT(badge.green(), 110) << size;
            const QColor ring = image.pixelColor(size / 2, size * 62 / 256 + 1);
            EXPECT_GT(ring.red(), 230) << size;
            EXPECT_GT(ring.green(), 230) << size;
        }
    }
}

TEST(AppIcon, IconHoldsSeveralSizes) {
    const QIcon icon = appIcon();
    ASSERT_FALSE(icon.isNull());
    EXPECT_TRUE(icon.availableSizes().contains(QSize(16, 16)));
    EXPECT_TRUE(icon.availableSizes().contains(QSize(256, 256)));
}

TEST(AppIcon, MissingOrUnreadableOriginalGivesAnEmptyImage) {
    EXPECT_TRUE(AppIcon::render(QStringLiteral(":/lumora/icons/no-such.svg"), 38).isNull());
    EXPECT_TRUE(AppIcon::render(QStringLiteral("/nonexistent/lumora.svg"), 38).isNull());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString broken = dir.filePath(QStringLiteral("broken.svg"));
    QFile file(broken);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    // The file exists and opens, but its content is not well-formed XML, so here it is parsing
    // that has to fail.
    file.write("<svg this is not");
    file.close();
    EXPECT_TRUE(AppIcon::render(broken, 38).isNull());
    EXPECT_TRUE(appIconImage(0).isNull());
    EXPECT_TRUE(appIconImage(-4).isNull());
}
