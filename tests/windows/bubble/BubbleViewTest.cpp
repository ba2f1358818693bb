/*
 * Tests the bubble's widget by itself, without a camera: pictures are handed in directly, the view
 * is grabbed into an image, and single pixels are compared with expected colours. Small helpers
 * build two-coloured pictures, grab the view and compare colours with some tolerance. The later
 * tests send context menu events straight to the view and follow the menu's life from the provider
 * to its disposal. Each test makes its own view, so no state passes between them.
 */
#include "windows/bubble/BubbleView.h"

#include "WaitFor.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QPainter>

#include <gtest/gtest.h>

namespace {

// The second half takes what the first leaves, so an odd width of 5 splits into 2 and 3. No strip
// may stay unpainted, because a new QImage holds undefined pixels.
QImage halves(QSize size, Qt::Orientation split, QColor first, QColor second) {
    QImage image(size, QImage::Format_RGB32);
    QPainter painter(&image);
    if (split == Qt::Horizontal) {
        painter.fillRect(QRect(0, 0, size.width() / 2, size.height()), first);
        painter.fillRect(QRect(size.width() / 2, 0, size.width() - size.width() / 2, size.height()), second);
    } else {
        painter.fillRect(QRect(0, 0, size.width(), size.height() / 2), first);
        painter.fillRect(QRect(0, size.height() / 2, size.width(), size.height() - size.height() / 2), second);
    }
    return image;
}

// Grabbing works on a view that was never shown. The ARGB format keeps transparency, which the
// checks outside the shape rely on. Probes use view coordinates as pixel positions, which agree at
// a device pixel ratio of 1.
QImage render(BubbleView& view) {
    return view.grab().toImage().convertToFormat(QImage::Format_ARGB32);
}

// The tolerance applies to each channel, alpha included, and leaves room for blending and scaling.
// For an expected red of 230, 224 passes and 223 fails.
bool near(QColor actual, QColor expected, int tolerance = 6) {
    return std::abs(actual.red() - expected.red()) <= tolerance && std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance && std::abs(actual.alpha() - expected.alpha()) <= tolerance;
}

std::string describe(QColor c) {
    return QStringLiteral("rgba(%1, %2, %3, %4)").arg(c.red()).arg(c.green()).arg(c.blue()).arg(c.alpha()).toStdString();
}

TEST(BubbleViewTest, CornerRadiusFollowsShapeAndSize) {
    struct Case {
        BubbleShape shape;
        QSize size;
        double radius;
    };
    const Case cases[] = {
        {BubbleShape::circle, {190, 190}, 95},
        {BubbleShape::wide, {276, 155}, 26},
        {BubbleShape::rounded, {130, 130}, 26},
        {BubbleShape::circle, {276, 155}, 77.5},
    };
    // One view goes through all cases, so the radius must follow both setters and not stick at an
    // earlier value. The last case returns to the circle in mid-resize: half of the shorter side,
    // 155 / 2 = 77.5.
    BubbleView view;
    for (const Case& c : cases) {
        view.setShape(c.shape);
        view.resize(c.size);
        EXPECT_DOUBLE_EQ(view.cornerRadius(), c.radius) << int(c.shape) << " " << c.size.width() << "x" << c.size.height();
    }
}

TEST(BubbleViewTest, PictureIsMirroredAndCoversTheShape) {
    struct Case {
        const char* name;
        QImage picture;
        QPoint probe;
        QColor expected;
    };
    const QColor red(230, 20, 20), blue(20, 20, 230);
    // For the 200 x 100 picture the view shows columns 50 to 150. Mirrored, x = 30 reads from 70,
    // which is column 120 and so in the second, blue half. The 20 x 10 picture is scaled by 10 to
    // cover the height, and x = 20 reads column (50 + 80) / 10 = 13, again blue.
    const Case cases[] = {
        // Wider than the bubble: the sides are cropped, and left and right swap.
        {"mirrored left", halves({200, 100}, Qt::Horizontal, red, blue), {30, 50}, blue},
        {"mirrored right", halves({200, 100}, Qt::Horizontal, red, blue), {70, 50}, red},
        // Taller than the bubble: top and bottom are cropped, not swapped.
        {"top stays on top", halves({100, 200}, Qt::Vertical, red, blue), {50, 20}, red},
        {"bottom stays below", halves({100, 200}, Qt::Vertical, red, blue), {50, 80}, blue},
        // Smaller than the bubble: scaled up until it covers it.
        {"scaled up, left", halves({20, 10}, Qt::Horizontal, red, blue), {20, 10}, blue},
        {"scaled up, right", halves({20, 10}, Qt::Horizontal, red, blue), {80, 90}, red},
    };
    BubbleView view;
    // With 26-point corners and a rim 3 wide, all the probes fall on the picture itself, even (20,
    // 10) and (80, 90), which lie about 17 from the centre of their corner's arc.
    view.setShape(BubbleShape::rounded);
    view.resize(100, 100);
    for (const Case& c : cases) {
        view.setPicture(c.picture);
        const QColor actual = render(view).pixelColor(c.probe);
        EXPECT_TRUE(near(actual, c.expected)) << c.name << ": " << describe(actual);
    }
}

TEST(BubbleViewTest, GreyWithoutPictureWhiteRimAndClearOutsideTheShape) {
    BubbleView view;
    view.setShape(BubbleShape::circle);
    view.resize(190, 190);
    const QImage image = render(view);
    EXPECT_TRUE(near(image.pixelColor(95, 40), BubbleView::backgroundColor())) << describe(image.pixelColor(95, 40));
    // The rim lies on the inside of the outline, 3 wide: white at 0.95 over the grey.
    const int rim = qRound(0.95 * 255 + 0.05 * BubbleView::backgroundColor().red());
    // Row 1 is in the middle of the rim, away from its softened edges, while row 5 below is
    // already past its 3 points.
    EXPECT_TRUE(near(image.pixelColor(95, 1), QColor(rim, rim, rim))) << describe(image.pixelColor(95, 1));
    EXPECT_TRUE(near(image.pixelColor(95, 5), BubbleView::backgroundColor())) << describe(image.pixelColor(95, 5));
    // Outside the circle nothing is painted.
    EXPECT_EQ(image.pixelColor(5, 5).alpha(), 0);
}

TEST(BubbleViewTest, PlaceholderReplacesThePicture) {
    BubbleView view;
    view.setShape(BubbleShape::rounded);
    view.resize(130, 130);
    const QColor blue(20, 20, 230);
    view.setPicture(halves({130, 130}, Qt::Horizontal, blue, blue));
    view.setPlaceholder(true);
    EXPECT_TRUE(view.isPlaceholderShown());
    const QImage image = render(view);
    // Away from the symbol: the grey background, not the picture.
    EXPECT_TRUE(near(image.pixelColor(20, 20), BubbleView::backgroundColor())) << describe(image.pixelColor(20, 20));
    // The symbol, light on the grey, somewhere around the centre.
    int light = 0;
    // Each comparison adds 0 or 1, so this counts bright pixels in a field of 40 by 30. The exact
    // outline of the symbol doesn't matter, only that more than 20 pixels stand out.
    for (int y = 50; y < 80; ++y)
        for (int x = 45; x < 85; ++x)
            light += image.pixelColor(x, y).lightness() > 100;
    EXPECT_GT(light, 20);
    // The picture isn't set again, so the view has to keep it while the placeholder is shown.
    view.setPlaceholder(false);
    EXPECT_TRUE(near(render(view).pixelColor(20, 20), blue));
}

TEST(BubbleViewTest, ChangingTheShapeChangesTheCornersAtOnce) {
    BubbleView view;
    view.setShape(BubbleShape::circle);
    view.resize(190, 190);
    view.show();
    // (20, 20) lies outside the circle but inside a square with 26-point corners.
    EXPECT_EQ(render(view).pixelColor(20, 20).alpha(), 0);
    // The circle's centre is about 106 away from (20, 20), more than its radius of 95; the rounded
    // corner's arc centre at (26, 26) is only 8.5 away. No event loop runs between this call and
    // the grab, so the new corners can't depend on a later event.
    view.setShape(BubbleShape::rounded);
    EXPECT_EQ(render(view).pixelColor(20, 20).alpha(), 255);
}

TEST(BubbleViewTest, LooksAndFeelsLikeSomethingToDrag) {
    BubbleView view;
    EXPECT_EQ(view.cursor().shape(), Qt::OpenHandCursor);
    EXPECT_EQ(view.toolTip(), QStringLiteral("Drag to move · Right-click for shape & size"));
}

TEST(BubbleViewTest, RightClickWithoutAProviderShowsNothing) {
    BubbleView view;
    view.resize(190, 190);
    view.show();
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(95, 95), view.mapToGlobal(QPoint(95, 95)));
    QApplication::sendEvent(&view, &event);
    EXPECT_EQ(view.openMenu(), nullptr);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);

    // A provider that has nothing to offer is the same.
    view.setMenuProvider([] { return std::unique_ptr<QMenu>(); });
    // The same event object serves again, as sendEvent doesn't take ownership of it.
    QApplication::sendEvent(&view, &event);
    EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
}

TEST(BubbleViewTest, RightClickShowsAFreshMenuFromTheProvider) {
    BubbleView view;
    view.resize(190, 190);
    view.show();
    int built = 0;
    view.setMenuProvider([&] {
        ++built;
        auto menu = std::make_unique<QMenu>();
        menu->addAction(QStringLiteral("Circle"));
        menu->addAction(QStringLiteral("Hide Camera"));
        return menu;
    });
    QContextMenuEvent event(QContextMenuEvent::Mouse, QPoint(95, 95), view.mapToGlobal(QPoint(95, 95)));
    // sendEvent returns while the menu is still open, so the view must not block in a nested loop
    // until the menu closes; the checks below look at the open menu.
    QApplication::sendEvent(&view, &event);
    // A QPointer turns null when the menu is destroyed, which lets the wait below see the disposal
    // without touching a dangling pointer.
    QPointer<QMenu> first = view.openMenu();
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(built, 1);
    EXPECT_TRUE(waitFor([&] { return QApplication::activePopupWidget() == first; }));
    EXPECT_EQ(first->actions().size(), 2);

    // Closing it disposes of it; the next right-click builds another.
    first->close();
    // Destruction may come after close() has returned, so this waits for it instead of checking at
    // once.
    EXPECT_TRUE(waitFor([&] { return first.isNull(); }));
    QApplication::sendEvent(&view, &event);
    EXPECT_EQ(built, 2);
    ASSERT_NE(view.openMenu(), nullptr);
    // Closes the second menu too, so no popup is left open when the test ends.
    view.openMenu()->close();
}

} // namespace
