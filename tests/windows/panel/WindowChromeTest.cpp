/*
 * Checks two things: how the button order a desktop publishes as text is reduced to a side for the
 * close button, and how the button looks and acts once it is given a side. The parsing tests are
 * plain string calls that yield Left, Right or nothing. The widget tests put a button in a real
 * window and read back its geometry, its painted pixels and its colour. The side is passed to the
 * constructor by the test, so a parsing failure does not upset the widget tests.
 */
#include "windows/panel/ButtonLayout.h"
#include "windows/panel/WindowCloseButton.h"

#include <QImage>
#include <QSignalSpy>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

using ButtonLayout::Side;

TEST(ButtonLayout, ReadsTheCloseButtonsSideFromWhatTheDesktopPublishes) {
    struct Gtk {
        const char* layout;
        std::optional<Side> side;
    };
    // What stands before the colon is on the left, what follows is on the right. In "menu: close"
    // a space follows the colon, so the name has to match without it.
    const Gtk gtk[] = {
        {"appmenu:minimize,maximize,close", Side::Right}, // GNOME's default
        {"close,minimize,maximize:", Side::Left},
        {"close:appmenu", Side::Left},
        {"menu: close", Side::Right},
        {"close", Side::Left}, // no colon: every button on the left
        {"appmenu:minimize", std::nullopt},
        {"", std::nullopt},
    };
    for (const Gtk& c : gtk)
        EXPECT_EQ(ButtonLayout::closeSideInGtkLayout(QString::fromLatin1(c.layout)), c.side) << c.layout;

    EXPECT_EQ(ButtonLayout::closeSideInKdeButtons("M", "IAX"), Side::Right); // KWin's default
    EXPECT_EQ(ButtonLayout::closeSideInKdeButtons("XIA", "M"), Side::Left);
    EXPECT_EQ(ButtonLayout::closeSideInKdeButtons("M", "IA"), std::nullopt);
}

TEST(WindowCloseButton, SitsInTheTopCornerOfItsSideShowsACrossAndCloses) {
    for (Side side : {Side::Right, Side::Left}) {
        QWidget window;
        window.resize(308, 200);
        auto* button = new WindowCloseButton(&window, side);
        // With an inset of 8 and a size of 24, the right side gives 308 - 8 - 24 = 276.
        const int expectedX = side == Side::Right ? 308 - WindowCloseButton::kInset - WindowCloseButton::kSize
                                                  : WindowCloseButton::kInset;
        EXPECT_EQ(button->geometry(), QRect(expectedX, WindowCloseButton::kInset, 24, 24));
        window.show();
        window.resize(400, 200);
        QCoreApplication::processEvents();
        if (side == Side::Right) {
            EXPECT_EQ(button->x(), 400 - 8 - 24) << "follows the window's edge";
        }

        // The cross shows without hovering: light pixels in the middle, over a faint circle.
        QImage image(button->size(), QImage::Format_ARGB32_Premultiplied);
        // A new QImage has undefined pixels, and the alpha checks below need a clear start.
        image.fill(Qt::transparent);
        // Leaving out DrawWindowBackground keeps the alpha values down to what the button itself
        // paints.
        button->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        EXPECT_GT(image.pixelColor(12, 12).lightnessF(), 0.6);
        EXPECT_GT(image.pixelColor(12, 12).alphaF(), 0.5);
        EXPECT_LT(image.pixelColor(12, 3).alphaF(), 0.3) << "the circle itself is faint";
        EXPECT_EQ(button->accessibleName(), QStringLiteral("Close"));
        EXPECT_EQ(button->focusPolicy(), Qt::StrongFocus);

        QSignalSpy clicked(button, &QAbstractButton::clicked);
        QTest::mouseClick(button, Qt::LeftButton);
        EXPECT_EQ(clicked.count(), 1);
        EXPECT_FALSE(window.isVisible());
    }
}

TEST(WindowCloseButton, LightensUnderTheMouseAndWhilePressed) {
    QWidget window;
    window.resize(200, 100);
    auto* button = new WindowCloseButton(&window, Side::Right);
    // The events are sent directly and setDown makes no click, so the window stays open while the
    // three alphas are compared.
    const float idle = button->backgroundColor().alphaF();
    QEnterEvent enter(QPointF(4, 4), QPointF(4, 4), QPointF(4, 4));
    QCoreApplication::sendEvent(button, &enter);
    const float hovered = button->backgroundColor().alphaF();
    button->setDown(true);
    const float pressed = button->backgroundColor().alphaF();
    EXPECT_LT(idle, hovered);
    EXPECT_LT(hovered, pressed);
}
