#include "ui/AlertDialog.h"
#include "ui/UI.h"

#include "WaitFor.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QEnterEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QStyle>
#include <QTest>
#include <QToolTip>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

QImage painted(QWidget* w) {
    QImage image(w->size(), QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    w->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
    return image;
}

// Counts nearly opaque pixels within 30 steps of the ring colour in every channel, which lets
// slightly blended edges count. A control painted in a similar colour would count too, so callers
// first check that it gives zero without focus.
int ringPixels(const QImage& image) {
    const QColor ring = focusRingColor();
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() > 200 && std::abs(c.red() - ring.red()) < 30 &&
                std::abs(c.green() - ring.green()) < 30 && std::abs(c.blue() - ring.blue()) < 30)
                ++count;
        }
    return count;
}

// A window with a plain button first and the control under test after it.
struct TabWindow {
    // The window owns both widgets once the layout has taken them in, so the control must come
    // from new and must not be deleted by the caller.
    QWidget window;
    QPushButton* first = new QPushButton(QStringLiteral("First"));
    explicit TabWindow(QWidget* control) {
        auto* column = new QVBoxLayout(&window);
        // The button goes in ahead of the control, so a single Tab from it lands on the control.
        column->addWidget(first);
        column->addWidget(control);
        window.show();
        window.activateWindow();
        // Keyboard focus only takes effect in an active window. This is an EXPECT because the
        // ASSERT macros return from the function, which a constructor does not allow.
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
        // Starts with the focus away from the control and with a reason other than Tab, so a ring
        // seen later comes from the test's own key press.
        first->setFocus(Qt::OtherFocusReason);
    }
};

} // namespace

TEST(Contrast, SecondaryTextIsLegibleOnTheDarkBackgrounds) {
    // The two ends of the WCAG scale: white on black is (1 + 0.05) / (0 + 0.05) = 21, and a colour
    // on itself is 1.
    EXPECT_NEAR(contrastRatio(Qt::white, Qt::black), 21.0, 0.01);
    EXPECT_NEAR(contrastRatio(Qt::gray, Qt::gray), 1.0, 1e-9);

    // Opaque windows lay the heads-up fill over their dark window colour; translucent overlays
    // may sit over a white desktop, the worst case for light text.
    const QColor windowColour = darkPalette().color(QPalette::Window);
    const QColor panel = composite(HudBackground::tint(), windowColour);
    const QColor overlayOnWhite = composite(HudBackground::tint(), Qt::white);
    // A permissions row adds a 6 % white layer on top of the panel, so the panel has to be worked
    // out first. The row is lighter than the panel, which costs light text some contrast.
    const QColor permissionRow = composite(QColor::fromRgbF(1, 1, 1, 0.06f), panel);
    struct Case {
        const char* what;
        QColor text;
        QColor background;
    };
    const Case cases[] = {
        {"secondary text: summaries, status, details", secondaryLabelColor(), panel},
        {"tertiary text: section headers, the shortcut line", tertiaryLabelColor(), panel},
        {"details in a permissions row", secondaryLabelColor(), permissionRow},
        {"the countdown's hint over a white desktop", QColor::fromRgbF(1, 1, 1, 0.6f), overlayOnWhite},
        {"warning notes and messages in pink", Brand::pink(), panel},
        {"the text of pop-up lists", darkPalette().color(QPalette::Text),
         darkPalette().color(QPalette::Button)},
    };
    // 4.5 to 1 is the WCAG AA minimum for text of normal size.
    for (const Case& c : cases)
        EXPECT_GE(contrastRatio(c.text, c.background), 4.5) << c.what;
}

// The white title against the pill as it is painted, read back from its pixels, for every fill
// the windows use, at rest and under the pointer.
TEST(Contrast, PillButtonTitlesAreLegibleOnTheirPaintedFill) {
    struct Case {
        const char* what;
        QColor fill;
    };
    const Case cases[] = {
        {"Start Recording", Brand::record()},
        {"Export MP4, Start using Lumora", Brand::accent()},
        {"the trim's Trim", systemYellow().darker(135)},
        {"a fill as light as can be", QColor(Qt::white)},
    };
    for (const Case& c : cases) {
        for (const bool hovering : {false, true}) {
            SCOPED_TRACE(std::string(c.what) + (hovering ? ", hovering" : ""));
            PillButton button(QStringLiteral("Start Recording"), c.fill, QString(), 44, 15);
            button.resize(button.sizeHint());
            if (hovering) {
                QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
                QApplication::sendEvent(&button, &enter);
                ASSERT_TRUE(button.isHovering());
            }
            const QImage pixels = button.grab().toImage();
            // Inside the left cap, clear of its anti-aliased edge and of the title.
            const QColor painted = pixels.pixelColor(int(4 * pixels.devicePixelRatio()), pixels.height() / 2);
            EXPECT_GE(contrastRatio(Qt::white, painted), 4.5) << qPrintable(painted.name());
            // Only as dark as it must be: the hue a person knows the button by stays.
            if (contrastRatio(Qt::white, c.fill) < 4.5 && c.fill.hslSaturationF() > 0.2) {
                EXPECT_NEAR(painted.toHsl().hslHueF(), c.fill.toHsl().hslHueF(), 0.02);
            }
        }
    }
}

// A push button's title against the lightest shade the style paints the button in, at rest and
// under the pointer, read from its pixels.
TEST(Contrast, DestructiveButtonTitleIsLegibleOnThePaintedButton) {
    for (const bool hovering : {false, true}) {
        SCOPED_TRACE(hovering ? "hovering" : "at rest");
        QWidget window;
        applyDarkPalette(&window);
        auto* button = new QPushButton(QStringLiteral("Delete"), &window);
        button->setAttribute(Qt::WA_Hover);
        button->resize(120, 28);
        window.resize(140, 40);
        window.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        if (hovering) {
            QTest::mouseMove(button, QPoint(8, 14));
            ASSERT_TRUE(waitFor([&] { return button->underMouse() || button->testAttribute(Qt::WA_UnderMouse); }));
        }
        const QImage pixels = button->grab().toImage();
        qreal lightest = 0;
        QColor shade;
        // Down the left side, clear of the border and the title.
        for (int y = 4; y < pixels.height() - 4; ++y) {
            const QColor c = pixels.pixelColor(6, y);
            if (contrastRatio(c, Qt::black) > lightest)
                lightest = contrastRatio(c, Qt::black), shade = c;
        }
        EXPECT_GE(contrastRatio(destructiveButtonTextColor(), shade), 4.5) << qPrintable(shade.name());
    }
}

TEST(Contrast, WithContrastMovesLightnessJustFarEnoughAwayFromTheBackground) {
    struct Case {
        const char* what;
        QColor colour;
        QColor against;
        qreal ratio;
    };
    const Case cases[] = {
        {"already legible: unchanged", QColor(Qt::black), QColor(Qt::white), 4.5},
        {"a red fill under white text darkens", Brand::record(), QColor(Qt::white), 4.5},
        {"red text on a dark grey lightens", systemRed(), QColor(58, 57, 66), 4.5},
        {"grey on grey", QColor(128, 128, 128), QColor(120, 120, 120), 3.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QColor moved = withContrast(c.colour, c.against, c.ratio);
        EXPECT_GE(contrastRatio(moved, c.against), c.ratio);
        EXPECT_LT(contrastRatio(moved, c.against), std::max(c.ratio + 0.1, contrastRatio(c.colour, c.against) + 1e-9))
            << "moved further than it needed to";
    }
    // Beyond reach (21 : 1 exists only for black and white): as far as it goes.
    EXPECT_EQ(withContrast(QColor(Qt::gray), QColor(Qt::white), 30).lightness(), 0);
}

TEST(IconButton, IsNamedAfterItsToolTipForScreenReaders) {
    struct Case {
        QString toolTip;
        QString name;
    };
    // A shortcut in brackets at the end is dropped from the name, while the description keeps the
    // whole tool-tip. Other punctuation, such as the ampersand and the slash, must survive.
    const Case cases[] = {
        {QStringLiteral("Pause (Ctrl+Alt+P)"), QStringLiteral("Pause")},
        {QStringLiteral("Stop & save (Ctrl+Alt+R)"), QStringLiteral("Stop & save")},
        {QStringLiteral("Discard recording"), QStringLiteral("Discard recording")},
        {QStringLiteral("Show / hide camera"), QStringLiteral("Show / hide camera")},
    };
    for (const Case& c : cases) {
        IconButton button(QStringLiteral("pause.fill"), c.toolTip);
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(&button);
        // Stops the test here on null, since the lines below dereference the pointer.
        ASSERT_TRUE(a11y);
        EXPECT_EQ(a11y->text(QAccessible::Name), c.name);
        EXPECT_EQ(a11y->text(QAccessible::Description), c.toolTip);
        EXPECT_EQ(a11y->role(), QAccessible::Button);
        EXPECT_TRUE(a11y->state().focusable);
    }
    // The name follows the tool-tip, and a new symbol does not rename the button.
    IconButton pause(QStringLiteral("pause.fill"), QStringLiteral("Pause (Ctrl+Alt+P)"));
    pause.setSymbol(QStringLiteral("play.fill"));
    pause.setToolTip(QStringLiteral("Resume (Ctrl+Alt+P)"));
    EXPECT_EQ(QAccessible::queryAccessibleInterface(&pause)->text(QAccessible::Name),
              QStringLiteral("Resume"));
}

TEST(FocusRing, KitControlsShowItWhenTabbedToOnly) {
    struct Case {
        const char* what;
        std::function<QWidget*()> make;
    };
    // The rows hold factories, not widgets, because each control is made inside the loop and
    // destroyed with its TabWindow at the end of the pass.
    const Case cases[] = {
        {"pill button",
         [] {
             return new PillButton(QStringLiteral("Start Recording"), Brand::record(), QString(), 44, 15);
         }},
        {"icon button",
         [] { return new IconButton(QStringLiteral("lock.shield"), QStringLiteral("Permissions")); }},
        {"switch", [] { return new Switch; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget* control = c.make();
        TabWindow tab(control);
        EXPECT_EQ(ringPixels(painted(control)), 0);

        // Qt moves the focus itself on this key and gives Tab as the reason, which is what
        // distinguishes this case from the click below.
        QTest::keyClick(&tab.window, Qt::Key_Tab);
        ASSERT_TRUE(control->hasFocus()) << "reachable with Tab";
        EXPECT_TRUE(showsFocusRing(control));
        // Asking for more pixels than the control is wide rules out a one-pixel line along its top
        // or bottom edge.
        EXPECT_GT(ringPixels(painted(control)), control->width()) << "a ring all around";

        // Focus given by a click shows no ring.
        tab.first->setFocus(Qt::OtherFocusReason);
        QTest::mouseClick(control, Qt::LeftButton, {}, QPoint(control->width() / 2, control->height() / 2));
        // A control may refuse focus from a click, depending on its focus policy; then there is
        // nothing to check.
        if (control->hasFocus()) {
            EXPECT_FALSE(showsFocusRing(control));
        }
    }
}

TEST(WindowKeys, EnterPressesTheFocusedButtonOrTheDefaultOneAndEscapeCancels) {
    struct Case {
        const char* what;
        int focus; // 0: the default button, 1: another push button, 2: a switch, -1: nothing focusable
        Qt::Key key;
        int defaultPresses, otherPresses, escapes;
        bool switchOn;
    };
    // The counts are exact, so a key handled by both the button and the window's handler would
    // show up as 2 instead of 1. A switch reacts to Space but not to Enter, which therefore goes
    // on to the default button.
    const Case cases[] = {
        {"Enter on the default button", 0, Qt::Key_Return, 1, 0, 0, false},
        {"Enter on another button presses that one", 1, Qt::Key_Return, 0, 1, 0, false},
        {"keypad Enter on a switch presses the default", 2, Qt::Key_Enter, 1, 0, 0, false},
        {"Space on a switch toggles it", 2, Qt::Key_Space, 0, 0, 0, true},
        {"Escape anywhere cancels", 1, Qt::Key_Escape, 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QWidget window;
        auto* column = new QVBoxLayout(&window);
        auto* start = new PillButton(QStringLiteral("Start"), Brand::accent());
        auto* other = new QPushButton(QStringLiteral("Other"));
        auto* toggle = new Switch;
        column->addWidget(start);
        column->addWidget(other);
        column->addWidget(toggle);
        int defaultPresses = 0, otherPresses = 0, escapes = 0;
        QObject::connect(start, &QAbstractButton::clicked, [&] { ++defaultPresses; });
        QObject::connect(other, &QAbstractButton::clicked, [&] { ++otherPresses; });
        // The default button and the escape action are set through separate calls to of(), which
        // works because both calls return the same handler.
        WindowKeys::of(&window)->setDefaultButton(start);
        WindowKeys::of(&window)->setEscapeAction([&] { ++escapes; });
        EXPECT_EQ(WindowKeys::of(&window), WindowKeys::of(&window)) << "one handler per window";
        window.show();
        window.activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        // The order has to match the numbers in Case::focus, which index this array.
        QWidget* focus[] = {start, other, toggle};
        focus[c.focus]->setFocus();
        // The key is sent to the focused widget, not to the window, so the widget gets the first
        // chance to handle it, as with a real key press.
        QTest::keyClick(QApplication::focusWidget(), c.key);
        EXPECT_EQ(defaultPresses, c.defaultPresses);
        EXPECT_EQ(otherPresses, c.otherPresses);
        EXPECT_EQ(escapes, c.escapes);
        EXPECT_EQ(toggle->isChecked(), c.switchOn);
    }
}

TEST(DarkAppearance, MenusAlertsToolTipsAndListsLookLikeTheWindows) {
    // This acts on the whole application, so tests that run later in the same process see it as
    // well.
    applyDarkAppearance();
    const auto isDark = [](const QColor& c) { return c.lightnessF() < 0.3; };
    const auto isLight = [](const QColor& c) { return c.lightnessF() > 0.7; };
    // Neither widget is given a palette or style of its own; what is read below has to come from
    // the application.
    QMenu menu;
    QMessageBox alert;
    for (QWidget* w : std::initializer_list<QWidget*>{&menu, &alert}) {
        EXPECT_TRUE(isDark(w->palette().color(QPalette::Window))) << w->metaObject()->className();
        EXPECT_TRUE(isLight(w->palette().color(QPalette::WindowText))) << w->metaObject()->className();
        EXPECT_EQ(w->style()->name(), QStringLiteral("fusion"));
    }
    EXPECT_TRUE(isDark(QToolTip::palette().color(QPalette::ToolTipBase)));
    EXPECT_TRUE(isLight(QToolTip::palette().color(QPalette::ToolTipText)));
    EXPECT_TRUE(isDark(QApplication::palette().color(QPalette::Base))) << "pop-up lists";
}

TEST(PathAlert, SaysWhereTheFileIsAndCopiesItsPath) {
    const QString path = QStringLiteral("/home/ada/Videos/Lumora/Lumora 2026-03-14 at 09.41.27.mov");
    std::unique_ptr<AlertDialog> box(
        makePathAlert(QStringLiteral("Could not show the file"),
                      QStringLiteral("No file manager could be opened. The file is at:"), path));
    EXPECT_EQ(box->title(), QStringLiteral("Could not show the file"));
    QLabel* pathLine = box->findChild<QLabel*>(QStringLiteral("path"));
    ASSERT_TRUE(pathLine);
    EXPECT_EQ(pathLine->text(), path);
    QAbstractButton* copy = box->copyButton();
    ASSERT_TRUE(copy);
    QGuiApplication::clipboard()->clear();
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), path);

    // Through the presenter the message ends with the path too.
    QString shown;
    setAlertPresenter([&](const QString&, const QString& message) { shown = message; });
    showPathAlert(QStringLiteral("Could not open the recordings folder"),
                  QStringLiteral("Your recordings are in:"), path);
    setAlertPresenter(nullptr);
    EXPECT_EQ(shown, QStringLiteral("Your recordings are in:\n") + path);
}
