// The bar and the countdown as real windows on an X server without a compositing manager.
#include "TestWindows.h"
#include "windows/overlays/CountdownWindow.h"
#include "windows/overlays/RecordingBar.h"

#include "ui/UI.h"

#include "ClickTarget.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>

namespace {
// Window id 0 grabs from the screen itself, so the pixel shows what is really visible there,
// whichever window drew it.
QColor screenPixel(QPoint at) { return QGuiApplication::primaryScreen()->grabWindow(0, at.x(), at.y(), 1, 1).toImage().pixelColor(0, 0); }

// A widget has no native window handle until one is created, hence the null check first.
bool exposed(QWidget* w) { return w->windowHandle() && w->windowHandle()->isExposed(); }

// Notes the name of each bar action in order, so a test can tell both which one came and that no
// other did.
class Delegate final : public QObject, public RecordingBarDelegate {
public:
    QStringList calls;
    void barStop() override { calls << QStringLiteral("stop"); }
    void barPauseResume() override { calls << QStringLiteral("pauseResume"); }
    void barRestart() override { calls << QStringLiteral("restart"); }
    void barDiscard() override { calls << QStringLiteral("discard"); }
    void barToggleCamera() override { calls << QStringLiteral("toggleCamera"); }
};
} // namespace

TEST(OverlayWindowsOnX11, RoundedWindowsShowTheDesktopAtTheirCorners) {
    ASSERT_FALSE(testWindows().system().compositorRunning());
    QScreen* screen = QGuiApplication::primaryScreen();
    // A white application window under both overlays.
    ClickTarget desktop(screen->geometry());
    ASSERT_TRUE(desktop.isReady());
    struct Case {
        const char* what;
        // A factory rather than a finished widget: one overlay is built per round and destroyed at
        // its end, so the two never cover each other.
        std::function<std::unique_ptr<QWidget>()> make;
    };
    const Case cases[] = {
        {"bar", [screen] { return std::make_unique<RecordingBar>(screen, testWindows()); }},
        {"countdown", [screen] { return std::make_unique<CountdownWindow>(screen, testWindows()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<QWidget> w = c.make();
        w->show();
        ASSERT_TRUE(waitFor([&] { return exposed(w.get()); }));
        const QRect frame = w->geometry();
        const QPoint middle = frame.center();
        const QColor hud = HudBackground::tint();
        ASSERT_TRUE(waitFor([&] {
            // Samples the middle column just above the bottom edge, away from the text. For the
            // 190 high badge that is row 94 + 92 = 186 of 0 to 189. A difference of 2 per channel
            // allows for rounding.
            const QColor m = screenPixel(middle + QPoint(0, frame.height() / 2 - 3));
            return std::abs(m.red() - qRound(hud.redF() * 255)) <= 2 && std::abs(m.blue() - qRound(hud.blueF() * 255)) <= 2;
        })) << "the dark background is drawn";
        // Read only after the background has appeared; before that, a white corner could simply
        // mean that the window was not painted yet. topLeft() and bottomRight() are both pixels
        // inside the frame.
        EXPECT_EQ(screenPixel(frame.topLeft()), QColor(Qt::white)) << "a corner shows what is below, not black";
        EXPECT_EQ(screenPixel(frame.bottomRight()), QColor(Qt::white));
    }
}

TEST(OverlayWindowsOnX11, RealClicksReachTheBarButtonsAndCancelTheCountdown) {
    QScreen* screen = QGuiApplication::primaryScreen();
    RecordingBar bar(screen, testWindows());
    Delegate delegate;
    bar.setBarDelegate(&delegate);
    bar.show();
    ASSERT_TRUE(waitFor([&] { return exposed(&bar); }));
    // The click is made in screen coordinates, so the button's centre has to be mapped out of the
    // bar first.
    const QPoint stop = bar.stopButton()->mapToGlobal(bar.stopButton()->rect().center());
    xdotoolClick(stop, 1);
    ASSERT_TRUE(waitFor([&] { return delegate.calls.size() == 1; }));
    EXPECT_EQ(delegate.calls.front(), QStringLiteral("stop"));
    EXPECT_FALSE(bar.isActiveWindow()) << "clicking the bar takes no focus";

    CountdownWindow countdown(screen, testWindows());
    // With a minute per tick a count from 3 cannot run out during the test, so the report can only
    // come from the click.
    countdown.setTickInterval(60 * 1000);
    std::optional<bool> cancelled;
    countdown.run(3, [&](bool c) { cancelled = c; });
    ASSERT_TRUE(waitFor([&] { return exposed(&countdown); }));
    // For a top-level window geometry() is already in screen coordinates and needs no mapping.
    xdotoolClick(countdown.geometry().center(), 1);
    ASSERT_TRUE(waitFor([&] { return cancelled.has_value(); }));
    EXPECT_TRUE(*cancelled);
    EXPECT_FALSE(countdown.isVisible());
}

// The bar never takes the focus, yet pointing at a symbol says what it does, as it does
// everywhere else on the desktop.
TEST(OverlayWindowsOnX11, PointingAtABarButtonShowsItsToolTipWithoutTakingTheFocus) {
    RecordingBar bar(QGuiApplication::primaryScreen(), testWindows());
    bar.show();
    ASSERT_TRUE(waitFor([&] { return exposed(&bar); }));
    for (IconButton* button : {bar.stopButton(), bar.pauseButton(), bar.restartButton(), bar.discardButton(),
                               bar.cameraButton()}) {
        SCOPED_TRACE(button->toolTip().toStdString());
        ASSERT_FALSE(button->toolTip().isEmpty());
        QToolTip::hideText();
        xdotoolMove(button->mapToGlobal(button->rect().center()));
        EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == button->toolTip(); }))
            << "shown: " << QToolTip::text().toStdString();
    }
    EXPECT_FALSE(bar.isActiveWindow());
    QToolTip::hideText();
}
