// The XInput2 click monitor on a real X server, clicked through XTest (headless session).
#include "platform/clicks/X11ClickMonitor.h"

#include "ClickTarget.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

#include <vector>

namespace {
// Collects what a monitor reports. The handler captures this recorder by pointer, so clicks land
// in the object it was taken from and not in a copy.
struct Recorder {
    std::vector<GlobalClick> clicks;
    ClickMonitor::Handler handler() {
        return [this](const GlobalClick& c) { clicks.push_back(c); };
    }
};
} // namespace

TEST(X11ClickMonitor, ReportsLeftAndRightPressesWithThePointerPosition) {
    // The window spans x 100 to 599 and y 100 to 499, so the first three clicks below fall inside
    // it and (1500, 900) falls outside.
    ClickTarget target(QRect(100, 100, 500, 400));
    ASSERT_TRUE(target.isReady());
    X11ClickMonitor monitor;
    Recorder seen;
    ASSERT_FALSE(monitor.start(seen.handler()).has_value());
    EXPECT_TRUE(monitor.isRunning());

    struct Case {
        QPoint at;
        int button;
        bool reported;
        MouseButton expected;
    };
    const Case cases[] = {
        {{300, 250}, 1, true, MouseButton::Left},
        {{420, 300}, 3, true, MouseButton::Right},
        {{200, 200}, 2, false, MouseButton::Left}, // the middle button marks nothing
        {{1500, 900}, 1, true, MouseButton::Left}, // on the bare desktop
    };
    size_t expectedReports = 0;
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        xdotoolClick(c.at, c.button);
        ++presses;
        // pressesSeen() also counts presses that are not reported, such as the middle button.
        // Waiting for it shows that the monitor has handled this press, so an unchanged list
        // afterwards means the press was left out and is not merely late.
        ASSERT_TRUE(waitFor([&] { return monitor.pressesSeen() == presses; }));
        if (c.reported) {
            ++expectedReports;
            ASSERT_EQ(seen.clicks.size(), expectedReports);
            EXPECT_EQ(seen.clicks.back().button, c.expected);
            EXPECT_EQ(seen.clicks.back().position, c.at);
        }
        EXPECT_EQ(seen.clicks.size(), expectedReports);
    }
    // The application under the pointer still got its presses.
    EXPECT_TRUE(waitFor([&] { return target.presses().size() == 3; }))
        << target.presses().join(QLatin1Char('|')).toStdString();
    // The target logs window coordinates: (300, 250) less the window's origin (100, 100) gives 200
    // 150, while the monitor reported the desktop position.
    EXPECT_EQ(target.presses().value(0), QStringLiteral("press 1 200 150"));
    EXPECT_EQ(target.presses().value(1), QStringLiteral("press 3 320 200"));

    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    xdotoolClick({300, 250}, 1);
    // The fourth press reaching the window proves that the click took place, so the unchanged
    // report count is not due to a lost click.
    EXPECT_TRUE(waitFor([&] { return target.presses().size() == 4; }));
    EXPECT_EQ(seen.clicks.size(), expectedReports) << "nothing after stop";
}

TEST(X11ClickMonitor, IgnoresPressesOnOwnWindows) {
    QWidget own;
    // Bypassing the window manager keeps the window at the geometry set below, which has to cover
    // the click at (800, 200).
    own.setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::BypassWindowManagerHint);
    own.setGeometry(700, 100, 200, 200);
    own.show();
    ASSERT_TRUE(
        waitFor([&] { return own.isVisible() && own.windowHandle() && own.windowHandle()->isExposed(); }));

    X11ClickMonitor monitor;
    Recorder seen;
    ASSERT_FALSE(monitor.start(seen.handler()).has_value());
    xdotoolClick({800, 200}, 1);
    ASSERT_TRUE(waitFor([&] { return monitor.pressesSeen() == 1; }));
    EXPECT_TRUE(seen.clicks.empty());
    own.hide();
    // Until the window is really gone from the screen, the second click could still land on it and
    // be ignored like the first.
    ASSERT_TRUE(waitFor([&] { return !own.windowHandle()->isExposed(); }));
    xdotoolClick({800, 200}, 1);
    ASSERT_TRUE(waitFor([&] { return monitor.pressesSeen() == 2; }));
    EXPECT_EQ(seen.clicks.size(), 1u) << "a hidden window is not in the way";
}

TEST(X11ClickMonitor, StopWithoutStartAndRestart) {
    X11ClickMonitor monitor;
    monitor.stop();
    EXPECT_FALSE(monitor.isRunning());
    Recorder first, second;
    ASSERT_FALSE(monitor.start(first.handler()).has_value());
    ASSERT_FALSE(monitor.start(second.handler()).has_value()) << "a second start replaces the first";
    xdotoolClick({1200, 700}, 1);
    ASSERT_TRUE(waitFor([&] { return monitor.pressesSeen() == 1; }));
    EXPECT_TRUE(first.clicks.empty());
    EXPECT_EQ(second.clicks.size(), 1u);
}

TEST(X11ClickMonitor, FailsClearlyWithoutADisplay) {
    const QByteArray saved = qgetenv("DISPLAY");
    qputenv("DISPLAY", ":9999");
    X11ClickMonitor monitor;
    const auto error = monitor.start([](const GlobalClick&) {});
    // Put back before the first assertion, because a failing ASSERT leaves the test at once and
    // later tests need the display.
    qputenv("DISPLAY", saved);
    ASSERT_TRUE(error.has_value());
    EXPECT_TRUE(error->message.contains(QStringLiteral("X display"))) << error->message.toStdString();
    EXPECT_FALSE(monitor.isRunning());
}
