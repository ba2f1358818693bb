/*
 * Runs the countdown badge with short ticks and checks its digits, its look and the single report
 * it makes at the end. run() shows the first digit at once, a timer steps through the rest, and
 * the callback then says whether the count was cancelled. The window hides before the callback
 * runs, and a click or cancelTapped() ends the count early. Callbacks are awaited through the
 * event loop.
 */
#include "TestWindows.h"
#include "windows/overlays/CountdownWindow.h"

#include "ui/UI.h"

#include "WaitFor.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>
#include <optional>

namespace {
// Records what one window reports. The lambdas keep `this`, so the object has to stay where it was
// built.
struct CountdownRun {
    std::unique_ptr<CountdownWindow> window =
        std::make_unique<CountdownWindow>(QGuiApplication::primaryScreen(), testWindows());
    QList<int> digits;
    int calls = 0;
    // Empty until the callback has run, which keeps "not reported yet" apart from "not cancelled".
    std::optional<bool> cancelled;
    // Starts as true, so a check for false passes only if the callback really saw the window
    // hidden.
    bool visibleAtCallback = true;

    explicit CountdownRun(int tickMs = 20) {
        window->setTickInterval(tickMs);
        // Connected before run(), as the first digit is announced too and belongs in the list.
        QObject::connect(window.get(), &CountdownWindow::digitShown, [this](int d) { digits << d; });
    }
    void start(int from) {
        window->run(from, [this](bool c) {
            ++calls;
            cancelled = c;
            visibleAtCallback = window->isVisible();
        });
    }
};
} // namespace

TEST(CountdownWindow, CountsDownThenReportsDoneHidden) {
    struct Case {
        int from;
        QList<int> digits;
    };
    // The count ends after 1 without showing 0. Starting from 0 is the exception: that digit is
    // shown for one tick and the count then completes normally.
    const Case cases[] = {{3, {3, 2, 1}}, {1, {1}}, {0, {0}}, {5, {5, 4, 3, 2, 1}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.from);
        CountdownRun run;
        run.start(c.from);
        EXPECT_EQ(run.window->label()->text(), QString::number(c.from)) << "the first digit shows at once";
        EXPECT_TRUE(run.window->isVisible());
        ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
        EXPECT_EQ(run.digits, c.digits);
        EXPECT_EQ(run.cancelled, false);
        EXPECT_FALSE(run.visibleAtCallback) << "hidden before the callback";
        EXPECT_FALSE(run.window->isCounting());
    }
}

TEST(CountdownWindow, ClickCancelsOnceAndStopsTheCount) {
    CountdownRun run(40);
    run.start(3);
    ASSERT_TRUE(waitFor([&] { return run.digits.size() == 2; }));
    // (95, 95) is the middle of the 190 x 190 badge.
    QTest::mouseClick(run.window.get(), Qt::LeftButton, {}, QPoint(95, 95));
    EXPECT_FALSE(run.window->isVisible()) << "hidden at once";
    EXPECT_FALSE(run.window->isCounting()) << "the timer never fires again";
    ASSERT_TRUE(waitFor([&] { return run.calls > 0; }));
    EXPECT_EQ(run.cancelled, true);
    EXPECT_FALSE(run.visibleAtCallback);
    // A second click finds no callback.
    run.window->cancelTapped();
    // Gives a wrongly queued second callback the chance to arrive before the calls are counted.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.digits, (QList<int>{3, 2}));
}

TEST(CountdownWindow, ClickAfterDoneDoesNothing) {
    CountdownRun run;
    run.start(1);
    ASSERT_TRUE(waitFor([&] { return run.calls == 1; }));
    run.window->cancelTapped();
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(run.calls, 1);
    EXPECT_EQ(run.cancelled, false);
}

TEST(CountdownWindow, OwnerMayDropTheWindowInTheCallback) {
    for (bool cancel : {false, true}) {
        auto window = std::make_unique<CountdownWindow>(QGuiApplication::primaryScreen(), testWindows());
        // With ten-second ticks only the click can end the count; with 10 ms ticks it runs out by
        // itself.
        window->setTickInterval(cancel ? 10000 : 10);
        int calls = 0;
        window->run(2, [&](bool) {
            ++calls;
            // Destroys the window from inside its own callback, so the window must not touch its
            // members after making the call.
            window.reset();
        });
        if (cancel)
            QTest::mouseClick(window.get(), Qt::LeftButton, {}, QPoint(95, 95));
        ASSERT_TRUE(waitFor([&] { return calls == 1; }));
        EXPECT_EQ(window, nullptr);
    }
}

TEST(CountdownWindow, BadgeGeometryAndLook) {
    // The badge is centred: (1440 - 190) / 2 = 625 and (900 - 190) / 2 = 355. On the second screen
    // the offset 865 is added to the screen's left edge.
    EXPECT_EQ(CountdownWindow::frameFor(QRect(0, 0, 1440, 900)), QRect(625, 355, 190, 190));
    EXPECT_EQ(CountdownWindow::frameFor(QRect(1920, 0, 1920, 1080)), QRect(1920 + 865, 445, 190, 190));
    CountdownRun run;
    EXPECT_EQ(run.window->size(), QSize(190, 190));
    EXPECT_FALSE(run.window->isVisible()) << "hidden until run";
    EXPECT_EQ(windowLevel(run.window.get()), WindowLevel::ScreenSaver);
    EXPECT_EQ(run.window->label()->font().weight(), QFont::Bold);
    EXPECT_EQ(QFontInfo(run.window->label()->font()).pixelSize(), 92);
    auto* hud = run.window->findChild<HudBackground*>();
    ASSERT_NE(hud, nullptr);
    // Half of 190, which makes the background a full circle.
    EXPECT_EQ(hud->cornerRadius(), 95);
    bool hint = false;
    for (Label* l : run.window->findChildren<Label*>())
        hint = hint || l->text() == QStringLiteral("click to cancel");
    EXPECT_TRUE(hint);
}

TEST(CountdownWindow, DigitPulsesIn) {
    // The long tick keeps the first digit in place, so the fade is not restarted by the next one.
    CountdownRun run(10000);
    run.start(3);
    EXPECT_LT(run.window->digitAlpha(), 0.5);
    EXPECT_TRUE(waitFor([&] { return run.window->digitAlpha() >= 0.999; }));
    // Cancelling saves waiting out the long ticks, and the wait below lets the callback finish
    // while `run` still exists.
    run.window->cancelTapped();
    EXPECT_TRUE(waitFor([&] { return run.calls == 1; }));
}
