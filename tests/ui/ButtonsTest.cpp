#include "ui/UI.h"

#include <QApplication>
#include <QEnterEvent>
#include <QImage>
#include <QSignalSpy>

#include <gtest/gtest.h>

namespace {
// sendEvent delivers at once, so the widget has handled the event when this returns and no event
// loop has to run.
void hover(QWidget* w, bool inside) {
    if (inside) {
        QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
        QApplication::sendEvent(w, &enter);
    } else {
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(w, &leave);
    }
}

// What the widget paints itself, over nothing (grab() would lay the window colour under it).
QImage painted(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels; without this fill the alpha checks on unpainted corners
    // would read garbage.
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}
} // namespace

TEST(PillButton, ColourForEnabledHoverAndDisabled) {
    const QColor fill = QColor::fromRgbF(0.42f, 0.30f, 0.98f);
    struct Case {
        const char* what;
        bool enabled;
        bool hovering;
        QColor expected;
    };
    const Case cases[] = {
        {"enabled", true, false, fill},
        // The white title keeps 4.5 : 1, so the blend stops short of the full 12 %.
        {"hovered: 12 % towards white, as far as the title allows", true, true,
         withContrast(QColor::fromRgbF(0.42f + 0.58f * 0.12f, 0.30f + 0.70f * 0.12f, 0.98f + 0.02f * 0.12f),
                      Qt::white, 4.5)},
        {"disabled", false, false, QColor::fromRgbF(0.42f, 0.30f, 0.98f, 0.45f)},
        {"disabled and hovered: hover ignored", false, true, QColor::fromRgbF(0.42f, 0.30f, 0.98f, 0.45f)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PillButton b(QStringLiteral("Export MP4"), fill, QStringLiteral("square.and.arrow.up"), 32, 13);
        b.setEnabled(c.enabled);
        hover(&b, c.hovering);
        EXPECT_EQ(b.isHovering(), c.hovering) << "a disabled button still tracks hover";
        const QColor got = b.currentColor();
        EXPECT_NEAR(got.redF(), c.expected.redF(), 2e-3);
        EXPECT_NEAR(got.greenF(), c.expected.greenF(), 2e-3);
        EXPECT_NEAR(got.blueF(), c.expected.blueF(), 2e-3);
        EXPECT_NEAR(got.alphaF(), c.expected.alphaF(), 2e-3);
    }
}

TEST(PillButton, PaintsItsCurrentColourAndRepaintsOnChange) {
    PillButton b(QStringLiteral("Start Recording"), Brand::record(), QString(), 44, 15);
    b.resize(220, 44);
    // Sample the pill away from the title, inside the left cap.
    auto sample = [&] { return painted(&b).pixelColor(22, 6); };
    EXPECT_EQ(sample().rgb(), b.currentColor().rgb());
    b.setFill(Brand::accent());
    EXPECT_EQ(sample().rgb(), Brand::accent().rgb()) << "legible as it is: painted unchanged";
    b.setEnabled(false);
    EXPECT_NEAR(sample().alphaF(), 0.45, 0.01);
    hover(&b, false);
}

TEST(PillButton, TitleWithAndWithoutIcon) {
    struct Case {
        const char* icon;
        bool showsIcon;
        QString composed;
    };
    // U+FFFC is the object replacement character: it holds the icon's place in the text, two
    // spaces before the title. A symbol that cannot be found must leave neither the placeholder
    // nor the spaces behind.
    const Case cases[] = {
        {"record.circle.fill", true, QString(QChar(0xFFFC)) + QStringLiteral("  Start Recording")},
        {"no.such.symbol", false, QStringLiteral("Start Recording")},
        {"", false, QStringLiteral("Start Recording")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.icon);
        PillButton b(QStringLiteral("Start Recording"), Brand::record(), QString::fromLatin1(c.icon), 44, 15);
        EXPECT_EQ(b.showsIcon(), c.showsIcon);
        EXPECT_EQ(b.composedTitle(), c.composed);
        EXPECT_EQ(b.height(), 44);
        EXPECT_EQ(b.cursor().shape(), Qt::PointingHandCursor);
    }
    PillButton withIcon(QStringLiteral("Go"), Brand::record(), QStringLiteral("play.fill"));
    PillButton without(QStringLiteral("Go"), Brand::record());
    EXPECT_GT(withIcon.sizeHint().width(), without.sizeHint().width())
        << "the icon takes room before the title";
    EXPECT_EQ(without.height(), 40);
    without.setTitle(QStringLiteral("Stop Recording"), 15);
    EXPECT_EQ(without.composedTitle(), QStringLiteral("Stop Recording"));
    // The same button was narrower than the one with the icon a moment ago, so this fails if
    // setTitle leaves an old size hint in place.
    EXPECT_GT(without.sizeHint().width(), withIcon.sizeHint().width());
}

TEST(PillButton, DrawsAWhiteTitle) {
    PillButton b(QStringLiteral("HHHH"), QColor(200, 0, 0), QString(), 40, 14);
    b.resize(b.sizeHint());
    const QImage image = painted(&b);
    // Counts only pure white. Smoothed glyph edges blend with the red fill and are left out, which
    // is why the letters are upright strokes and the threshold is low.
    int white = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == QColor(Qt::white))
                ++white;
    EXPECT_GT(white, 20);
}

TEST(IconButton, HoverLightsTheCircle) {
    IconButton b(QStringLiteral("trash"), QStringLiteral("Discard recording"));
    EXPECT_EQ(b.size(), QSize(30, 30));
    EXPECT_EQ(b.toolTip(), QStringLiteral("Discard recording"));
    EXPECT_EQ(b.tint(), QColor(Qt::white));
    EXPECT_FALSE(b.isHovering());
    EXPECT_EQ(b.backgroundColor().alpha(), 0);
    EXPECT_EQ(b.cursor().shape(), Qt::ArrowCursor);

    hover(&b, true);
    EXPECT_TRUE(b.isHovering());
    // An alpha of 0.14 is about 36 of 255, which leaves room above the threshold of 20 used on the
    // painted edge below.
    EXPECT_EQ(b.backgroundColor(), QColor::fromRgbF(1, 1, 1, 0.14f));
    // Painted: the corner of the square stays clear, the circle's edge is lit.
    const QImage lit = painted(&b);
    EXPECT_EQ(lit.pixelColor(0, 0).alpha(), 0);
    EXPECT_GT(lit.pixelColor(15, 2).alpha(), 20);

    // The colour is replaced while the pointer is still inside, so it must take effect without
    // another enter event.
    b.setHoverColor(QColor(255, 0, 0, 100));
    EXPECT_EQ(b.backgroundColor(), QColor(255, 0, 0, 100));
    hover(&b, false);
    EXPECT_EQ(b.backgroundColor().alpha(), 0);
}

TEST(IconButton, SymbolTintSizeAndClicks) {
    IconButton b(QStringLiteral("stop.fill"), QStringLiteral("Stop"), Brand::record(), 36);
    EXPECT_EQ(b.size(), QSize(36, 36));
    EXPECT_EQ(b.currentSymbol().pointSize(), 13);
    EXPECT_EQ(b.currentSymbol().weight(), QFont::Bold);
    // (18, 18) is the middle of the 36 pixel button, where the stop symbol is solid and shows the
    // tint unblended.
    EXPECT_EQ(painted(&b).pixelColor(18, 18).rgb(), Brand::record().rgb());
    b.setSymbol(QStringLiteral("play.fill"));
    EXPECT_EQ(b.symbolName(), QStringLiteral("play.fill"));
    b.setSymbol(QStringLiteral("nope"));
    EXPECT_TRUE(b.currentSymbol().isNull());

    QSignalSpy clicks(&b, &IconButton::clicked);
    b.click();
    EXPECT_EQ(clicks.count(), 1);
    b.setEnabled(false);
    // QAbstractButton::click() does nothing on a disabled button, so the count stays at 1.
    b.click();
    EXPECT_EQ(clicks.count(), 1);
    EXPECT_LT(b.symbolColor().alphaF(), 0.5) << "disabled symbols are dimmed";
}
