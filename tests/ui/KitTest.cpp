#include "TestWindows.h"
#include "ui/UI.h"

#include <QComboBox>
#include <QGuiApplication>
#include <QLayout>
#include <QScreen>
#include <QSlider>
#include <QWidget>

#include <gtest/gtest.h>

#include <memory>

namespace {
// QColor keeps its channels as 16-bit integers, so values given as floats come back slightly
// rounded and an exact comparison could fail.
void expectRgbF(const QColor& c, float r, float g, float b, float a) {
    EXPECT_NEAR(c.redF(), r, 1e-3);
    EXPECT_NEAR(c.greenF(), g, 1e-3);
    EXPECT_NEAR(c.blueF(), b, 1e-3);
    EXPECT_NEAR(c.alphaF(), a, 1e-3);
}
} // namespace

TEST(Brand, NameAndColours) {
    EXPECT_EQ(Brand::name, QStringLiteral("Lumora"));
    expectRgbF(Brand::accent(), 0.42f, 0.30f, 0.98f, 1);
    expectRgbF(Brand::pink(), 0.93f, 0.29f, 0.60f, 1);
    expectRgbF(Brand::record(), 1.00f, 0.23f, 0.31f, 1);
    expectRgbF(HudBackground::tint(), 0.08f, 0.07f, 0.12f, 0.90f);
}

TEST(Labels, FactoriesSetFontColourAndText) {
    std::unique_ptr<Label> plain(makeLabel(QStringLiteral("Camera")));
    EXPECT_EQ(plain->text(), QStringLiteral("Camera"));
    EXPECT_EQ(plain->textColor(), secondaryLabelColor());
    EXPECT_EQ(plain->font().weight(), QFont::Normal);
    // QFontInfo reports the font that was actually matched, in pixels, also where the QFont itself
    // was set in points.
    EXPECT_EQ(QFontInfo(plain->font()).pixelSize(), 12);
    EXPECT_EQ(plain->textInteractionFlags(), Qt::NoTextInteraction);

    std::unique_ptr<Label> header(sectionHeader(QStringLiteral("Audio & Video")));
    // The factory changes the text itself to capitals, so text() returns the changed string.
    EXPECT_EQ(header->text(), QStringLiteral("AUDIO & VIDEO"));
    EXPECT_EQ(header->font().weight(), QFont::DemiBold);
    EXPECT_EQ(QFontInfo(header->font()).pixelSize(), 10);
    EXPECT_EQ(header->textColor(), tertiaryLabelColor());
}

TEST(Labels, TruncateAtTheTail) {
    std::unique_ptr<Label> label(makeLabel(QStringLiteral("A very long microphone name that does not fit")));
    // At 80 pixels the name has to be cut. U+2026 is the single ellipsis character, not three
    // dots.
    label->resize(80, label->sizeHint().height());
    const QString shown = label->displayedText();
    EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
    EXPECT_TRUE(shown.startsWith(QStringLiteral("A very"))) << shown.toStdString();
    EXPECT_LT(label->minimumSizeHint().width(), 80) << "a label must let its row shrink it";
    label->resize(label->sizeHint());
    // Back at full width the whole text must return, so shortening may affect only what is
    // displayed and never the stored text.
    EXPECT_EQ(label->displayedText(), label->text());
}

TEST(FormRow, SwitchKeepsItsWidthOtherControlsGetControlWidth) {
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
        int width;
        int controlWidth;
        int expectedControlWidth;
    };
    // The switch's expected width comes from its own size hint, so the row does not depend on a
    // fixed number; the others must be given exactly the control width passed to formRow.
    const Case cases[] = {
        {"switch", [] { return new Switch; }, 268, 158, Switch().sizeHint().width()},
        {"pop-up", [] { return new QComboBox; }, 268, 158, 158},
        {"slider, custom widths", [] { return new QSlider(Qt::Horizontal); }, 300, 120, 120},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* control = c.make();
        std::unique_ptr<QWidget> row(formRow(QStringLiteral("Microphone"), control, c.width, c.controlWidth));
        // The row is never shown, so its layout has not run yet; without this call the positions
        // below would not be set.
        row->layout()->activate();
        EXPECT_EQ(row->width(), c.width);
        EXPECT_EQ(control->width(), c.expectedControlWidth);
        // The control sits at the right edge, the label at the left.
        EXPECT_EQ(control->geometry().right(), c.width - 1);
        auto* label = row->findChild<Label*>();
        ASSERT_NE(label, nullptr);
        EXPECT_EQ(label->x(), 0);
        EXPECT_EQ(label->textColor(), primaryLabelColor());
        // pixelSize() is a whole number, so the tolerance of 0.6 accepts either 12 or 13 for a
        // wanted 12.5.
        EXPECT_NEAR(QFontInfo(label->font()).pixelSize(), 12.5, 0.6);
    }
}

TEST(Divider, HasTheGivenWidth) {
    std::unique_ptr<QWidget> line(divider());
    EXPECT_EQ(line->width(), 268);
    EXPECT_EQ(line->height(), 1);
    std::unique_ptr<QWidget> wide(divider(400));
    // Equal minimum and maximum widths keep a surrounding layout from stretching or squeezing the
    // line.
    EXPECT_EQ(wide->minimumWidth(), 400);
    EXPECT_EQ(wide->maximumWidth(), 400);
}

TEST(Pin, EachViewFollowsTheContainerWithItsInsets) {
    QWidget container;
    auto* back = new QWidget;
    auto* front = new QWidget;
    // Both views share one container and overlap: the first fills it, the second is inset. At 330
    // by 50 the second gets 330 - 18 - 12 = 300 by 50 - 10 - 10 = 30, and at 400 by 80 it gets 370
    // by 60.
    pin(back, &container);
    pin(front, &container, QMargins(18, 10, 12, 10)); // left, top, right, bottom
    container.resize(330, 50);
    container.show();
    container.layout()->activate();
    EXPECT_EQ(back->parentWidget(), &container);
    EXPECT_EQ(back->geometry(), QRect(0, 0, 330, 50));
    EXPECT_EQ(front->geometry(), QRect(18, 10, 300, 30));
    container.resize(400, 80);
    // Applies the new size at once instead of waiting for the event loop.
    container.layout()->activate();
    EXPECT_EQ(front->geometry(), QRect(18, 10, 370, 60));
}

TEST(HudBackground, CornersAndFill) {
    std::unique_ptr<HudBackground> square(hudBackground(0, false));
    EXPECT_FALSE(square->clipsToShape());
    std::unique_ptr<HudBackground> pill(hudBackground(25, false));
    EXPECT_TRUE(pill->clipsToShape());
    // Translucency changes only the alpha, from 0.90 to fully opaque and back; the colour stays
    // the same.
    pill->setTranslucent(true);
    expectRgbF(pill->fillColor(), 0.08f, 0.07f, 0.12f, 0.90f);
    pill->setTranslucent(false);
    expectRgbF(pill->fillColor(), 0.08f, 0.07f, 0.12f, 1.0f);
}

TEST(HudBackground, ShapesItsWindowOnlyWithoutTranslucency) {
    QWidget window;
    HudBackground* hud = hudBackground(25, false);
    pin(hud, &window);
    window.resize(330, 50);
    hud->setTranslucent(false);
    // The background gets its 330 by 50 size here, and the mask is read only afterwards, since its
    // shape depends on that size.
    window.layout()->activate();
    hud->setTranslucent(false);
    EXPECT_FALSE(window.mask().contains(QPoint(0, 0))) << "the corner shows the desktop";
    EXPECT_TRUE(window.mask().contains(QPoint(165, 25)));
    hud->setTranslucent(true);
    // An empty region from mask() means that the window has no mask, so it is a plain rectangle
    // again.
    EXPECT_TRUE(window.mask().isEmpty());
}

TEST(Alert, GoesThroughTheInstalledPresenter) {
    QStringList seen;
    setAlertPresenter([&](const QString& title, const QString& message) { seen << title << message; });
    showAlert(QStringLiteral("Couldn't start recording"), QStringLiteral("No display."));
    // The presenter writes to a local list, so it is removed before that list goes away. The exact
    // comparison also shows that it was called just once, title first.
    setAlertPresenter(nullptr);
    EXPECT_EQ(seen, (QStringList{QStringLiteral("Couldn't start recording"), QStringLiteral("No display.")}));
}

TEST(Screens, NoDisplayIdentifierWithoutX11) {
    // Uses the X11 implementation on a platform that is not X11, where every query must fall back
    // to 0 or false, for a null screen as well as a real one.
    X11WindowSystem x11;
    EXPECT_EQ(x11.displayID(nullptr), 0u);
    ASSERT_NE(QGuiApplication::primaryScreen(), nullptr);
    EXPECT_EQ(x11.displayID(QGuiApplication::primaryScreen()), 0u)
        << "the offscreen platform has no RandR output";
    EXPECT_FALSE(x11.compositorRunning());
}

TEST(FloatingWindows, FlagsFollowTheOptions) {
    struct Case {
        WindowLevel level;
        FloatingOptions options;
        bool noFocus;
        bool clickThrough;
        bool bypass;
    };
    const Case cases[] = {
        {WindowLevel::Floating, FloatingOption::None, false, false, false},
        {WindowLevel::Status, FloatingOption::NonActivating, true, false, false},
        {WindowLevel::ScreenSaver, FloatingOption::NonActivating | FloatingOption::ClickThrough, true, true,
         true},
    };
    for (const Case& c : cases) {
        QWidget w;
        testWindows().makeFloating(&w, c.level, c.options);
        const Qt::WindowFlags f = w.windowFlags();
        EXPECT_EQ(w.windowType(), Qt::Window) << "a tool window would be a transient of the group leader";
        EXPECT_TRUE(f.testFlag(Qt::FramelessWindowHint) && f.testFlag(Qt::WindowStaysOnTopHint));
        EXPECT_EQ(f.testFlag(Qt::WindowDoesNotAcceptFocus), c.noFocus);
        EXPECT_EQ(w.testAttribute(Qt::WA_ShowWithoutActivating), c.noFocus);
        EXPECT_EQ(f.testFlag(Qt::WindowTransparentForInput), c.clickThrough);
        EXPECT_EQ(f.testFlag(Qt::BypassWindowManagerHint), c.bypass);
        EXPECT_EQ(windowLevel(&w), c.level);
    }
}

// Where the compositor would centre managed X11 windows, the recording's windows bypass it;
// the panel keeps the keyboard by staying managed.
TEST(FloatingWindows, BypassPlacementTakesStatusWindowsAwayFromTheWindowManager) {
    struct Case {
        WindowLevel level;
        bool bypass;
    };
    const Case cases[] = {
        {WindowLevel::Floating, false}, {WindowLevel::Status, true}, {WindowLevel::ScreenSaver, true}};
    // Makes its own service instead of using testWindows(), because the placement is passed to the
    // constructor.
    FloatingWindows windows(std::make_shared<QtWindowSystem>(false), FloatingPlacement::BypassWindowManager);
    for (const Case& c : cases) {
        QWidget w;
        windows.makeFloating(&w, c.level, FloatingOption::NonActivating);
        // Qt defines this as the same value as BypassWindowManagerHint, which the previous test
        // reads.
        EXPECT_EQ(w.windowFlags().testFlag(Qt::X11BypassWindowManagerHint), c.bypass)
            << static_cast<int>(c.level);
        EXPECT_EQ(bypassesWindowManager(&w), c.bypass);
    }
}

TEST(FloatingWindows, PlacementForTheSession) {
    using P = FloatingPlacement;
    struct Case {
        bool wayland;
        const char* desktops;
        P placement;
    };
    // Outside Wayland the desktop's name makes no difference: sway stays with the window manager
    // there but bypasses it on Wayland. The name can be a colon-separated list, so "ubuntu:GNOME"
    // has to be recognised by one of its entries and not as a whole.
    const Case cases[] = {
        {false, "sway", P::WindowManager},
        {false, "", P::WindowManager},
        {true, "GNOME", P::WindowManager},
        {true, "ubuntu:GNOME", P::WindowManager},
        {true, "KDE", P::WindowManager},
        {true, "sway", P::BypassWindowManager},
        {true, "Hyprland", P::BypassWindowManager},
        {true, "", P::BypassWindowManager},
    };
    for (const Case& c : cases)
        EXPECT_EQ(floatingPlacementFor(c.wayland, QString::fromLatin1(c.desktops)), c.placement)
            << c.wayland << " " << c.desktops;
}

TEST(DarkPalette, IsDarkWithLightText) {
    QWidget w;
    // Works on this one widget, so its own palette and style are read rather than the
    // application's.
    applyDarkPalette(&w);
    EXPECT_LT(w.palette().color(QPalette::Window).lightnessF(), 0.3);
    EXPECT_GT(w.palette().color(QPalette::WindowText).lightnessF(), 0.8);
    EXPECT_EQ(w.style()->name().toLower(), QStringLiteral("fusion"));
}
