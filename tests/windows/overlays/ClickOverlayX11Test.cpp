// A real click on another application, inside the headless session (no compositing manager):
// the overlay shows a ring on the screen and the application still gets its click.
#include "TestWindows.h"
#include "windows/overlays/ClickOverlay.h"

#include "platform/clicks/X11ClickMonitor.h"
#include "ui/UI.h"

#include "ClickTarget.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QImage>
#include <QPixmap>
#include <QScreen>
#include <QWidget>
#include <QWindow>

#include <gtest/gtest.h>

namespace {
// Pixels of exactly this colour in a square around a point of the real screen.
int pixelsOfColour(QPoint centre, int half, const QColor& colour) {
    const QImage image = QGuiApplication::primaryScreen()
                             ->grabWindow(0, centre.x() - half, centre.y() - half, 2 * half, 2 * half)
                             .toImage()
                             .convertToFormat(QImage::Format_RGB32);
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixel(x, y) == colour.rgb())
                ++n;
    return n;
}
} // namespace

TEST(ClickOverlayOnX11, RingOnScreenAndTheClickStillReachesTheApplication) {
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    ASSERT_FALSE(testWindows().system().compositorRunning()) << "the session runs no compositing manager";
    const QRect targetFrame(200, 200, 600, 400);
    ClickTarget target(targetFrame);
    ASSERT_TRUE(target.isReady());

    // One of Lumora's own windows, where clicks draw no ring.
    QWidget own;
    testWindows().makeFloating(&own, WindowLevel::Status);
    own.setGeometry(1000, 200, 200, 200);
    own.show();
    ASSERT_TRUE(waitFor([&] { return own.windowHandle() && own.windowHandle()->isExposed(); }));

    auto monitor = std::make_unique<X11ClickMonitor>();
    X11ClickMonitor* watch = monitor.get();
    ClickOverlay overlay(QGuiApplication::primaryScreen(), std::move(monitor), testWindows());
    ASSERT_TRUE(overlay.usesWindowShape());
    ASSERT_FALSE(overlay.start().has_value());
    ASSERT_TRUE(waitFor([&] { return overlay.windowHandle() && overlay.windowHandle()->isVisible(); }));

    // While no ring runs, the full-screen overlay covers nothing: the white window shows.
    QCoreApplication::processEvents();
    EXPECT_TRUE(waitFor([&] { return pixelsOfColour(QPoint(500, 400), 50, Qt::white) == 100 * 100; }));

    xdotoolClick({1100, 300}, 1);
    ASSERT_TRUE(waitFor([&] { return watch->pressesSeen() == 1; }));
    EXPECT_EQ(overlay.ringsDrawn(), 0) << "no ring on Lumora's own window";

    struct Case {
        QPoint at;
        int button;
        QColor colour;
    };
    const Case cases[] = {{{400, 300}, 1, Brand::accent()}, {{650, 480}, 3, Brand::pink()}};
    int presses = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        xdotoolClick(c.at, c.button);
        ++presses;
        // The ring shows on the real screen while it grows (it lives 0.55 s).
        const bool seen =
            waitFor([&] { return pixelsOfColour(c.at, 40, c.colour) >= 30; }, std::chrono::seconds(10));
        EXPECT_TRUE(seen) << "no ring pixels around the click";
        EXPECT_EQ(overlay.ringsDrawn(), presses);
        // Outside the ring the application's white window is untouched: nothing painted black.
        EXPECT_EQ(pixelsOfColour(c.at + QPoint(0, 80), 10, Qt::white), 400);
        ASSERT_TRUE(waitFor([&] { return target.presses().size() == presses; }));
        const QPoint local = c.at - targetFrame.topLeft();
        EXPECT_EQ(target.presses().back(),
                  QStringLiteral("press %1 %2 %3").arg(c.button).arg(local.x()).arg(local.y()));
    }

    EXPECT_TRUE(waitFor([&] { return overlay.ringCount() == 0; }));
    EXPECT_TRUE(waitFor([&] { return pixelsOfColour(QPoint(400, 300), 40, Brand::accent()) == 0; }))
        << "the ring leaves no trace";
    overlay.stop();
    EXPECT_FALSE(overlay.isListening());
}
