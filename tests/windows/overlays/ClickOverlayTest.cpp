/*
 * Feeds made-up clicks to the click overlay and checks the rings it draws for them. Clicks enter
 * through a fake monitor once start() has been called, or directly through ripple(), which needs
 * no start. A ring is placed relative to the overlay's own geometry, grows and fades with time,
 * and is then removed, so ringCount() falls back to zero while ringsDrawn() keeps the total.
 */
#include "TestWindows.h"
#include "windows/overlays/ClickOverlay.h"

#include "ui/UI.h"

#include "FakeClickMonitor.h"
#include "WaitFor.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace {
// The monitor moves into the overlay, and the shared state is what lets a test still click, set a
// failure or count starts. It has to be declared before the overlay, whose initializer reads it.
struct Fixture {
    std::shared_ptr<FakeClickMonitor::State> state = std::make_shared<FakeClickMonitor::State>();
    std::unique_ptr<ClickOverlay> overlay = std::make_unique<ClickOverlay>(
        QGuiApplication::primaryScreen(), std::make_unique<FakeClickMonitor>(state), testWindows());
};
} // namespace

TEST(ClickOverlay, CoversTheScreenAndLetsClicksThrough) {
    Fixture f;
    EXPECT_EQ(f.overlay->geometry(), QGuiApplication::primaryScreen()->geometry());
    EXPECT_TRUE(f.overlay->windowFlags().testFlag(Qt::WindowTransparentForInput));
    EXPECT_TRUE(f.overlay->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_EQ(windowLevel(f.overlay.get()), WindowLevel::ScreenSaver);
    EXPECT_FALSE(f.overlay->isVisible());
}

TEST(ClickOverlay, StartListensAndClicksMakeRingsWhereTheyLanded) {
    Fixture f;
    // start() returns an optional error, so an empty result means success.
    ASSERT_FALSE(f.overlay->start().has_value());
    EXPECT_TRUE(f.overlay->isVisible());
    EXPECT_TRUE(f.overlay->isListening());
    struct Case {
        MouseButton button;
        QPoint at;
        QColor colour;
    };
    const Case cases[] = {{MouseButton::Left, {100, 200}, Brand::accent()},
                          {MouseButton::Right, {640, 10}, Brand::pink()}};
    int n = 0;
    for (const Case& c : cases) {
        ASSERT_TRUE(FakeClickMonitor::click(*f.state, c.button, c.at));
        ++n;
        // The first ring is still alive when the second click comes, so the count adds up and the
        // newest ring is the last in the list.
        ASSERT_EQ(f.overlay->ringCount(), n);
        const Ring ring = f.overlay->rings().back();
        EXPECT_EQ(ring.center, QPointF(c.at)) << "overlay coordinates of a screen at (0, 0)";
        EXPECT_EQ(ring.color, c.colour);
    }
}

TEST(ClickOverlay, ClicksOffTheScreenDrawNothing) {
    Fixture f;
    const QRect screen = f.overlay->geometry();
    // QRect's right() and bottom() name the last pixel inside, so adding 1 gives the first one
    // outside.
    for (QPoint p : {QPoint(-1, 10), QPoint(screen.right() + 1, 10), QPoint(10, screen.bottom() + 1),
                     QPoint(5000, 5000)})
        f.overlay->ripple(p, false);
    EXPECT_EQ(f.overlay->ringCount(), 0);
    f.overlay->ripple(screen.bottomRight(), false);
    EXPECT_EQ(f.overlay->ringCount(), 1) << "the last pixel is still on the screen";
}

TEST(ClickOverlay, RingPlacementIsRelativeToTheOverlay) {
    Fixture f;
    f.overlay->setGeometry(QRect(1920, 100, 1280, 800)); // a second screen to the right
    f.overlay->ripple(QPoint(2020, 300), false);
    f.overlay->ripple(QPoint(100, 300), false); // on the first screen
    ASSERT_EQ(f.overlay->ringCount(), 1);
    // The centre is (2020 - 1920, 300 - 100) = (100, 200). The click at x = 100 lies left of the
    // overlay and leaves no ring.
    EXPECT_EQ(f.overlay->rings().front().center, QPointF(100, 200));
}

TEST(ClickOverlay, RingAnimation) {
    struct Case {
        qreal time;
        qreal scale;
        qreal opacity;
    };
    // Time runs from 0 to 1 over a ring's life, and a later time such as 2 keeps the final values.
    const Case cases[] = {{0, 0.4, 1}, {1, 1.5, 0}, {2, 1.5, 0}};
    for (const Case& c : cases) {
        const Ring r = Ring::at({0, 0}, Brand::accent(), c.time);
        EXPECT_NEAR(r.scale, c.scale, 1e-9);
        EXPECT_NEAR(r.opacity, c.opacity, 1e-9);
    }
    // Radius and line width both follow the scale: 22 * 0.4 = 8.8 and 22 * 1.5 = 33 for the
    // radius, 3 * 0.4 = 1.2 and 3 * 1.5 = 4.5 for the line.
    EXPECT_NEAR(Ring::at({}, Brand::accent(), 0).radius(), 8.8, 1e-9);
    EXPECT_NEAR(Ring::at({}, Brand::accent(), 1).radius(), 33, 1e-9);
    EXPECT_NEAR(Ring::at({}, Brand::accent(), 0).lineWidth(), 1.2, 1e-9);
    EXPECT_NEAR(Ring::at({}, Brand::accent(), 1).lineWidth(), 4.5, 1e-9);
    // Ease-out: fast at first, slow at the end.
    EXPECT_GT(Ring::easeOut(0.5), 0.5);
    // Compares the progress made in the first quarter of the time with that in the last quarter.
    EXPECT_GT(Ring::easeOut(0.25) - Ring::easeOut(0), Ring::easeOut(1) - Ring::easeOut(0.75));
}

TEST(ClickOverlay, StrokeRegionIsTheRingsOwnPixels) {
    Ring r = Ring::at(QPointF(100.5, 100.5), Brand::accent(), 1);
    const QRegion stroke = r.strokeRegion();
    EXPECT_TRUE(stroke.contains(QPoint(100 + 33, 100)));
    EXPECT_TRUE(stroke.contains(QPoint(100, 100 - 33)));
    EXPECT_FALSE(stroke.contains(QPoint(100, 100))) << "the middle shows the desktop";
    EXPECT_FALSE(stroke.contains(QPoint(100 + 40, 100)));
    // On the diagonal, 23 each way is about 32.5 from the centre and on the line. 28 each way is
    // about 39.6 and outside, though still within the ring's bounding square, so a plain rectangle
    // would fail here.
    EXPECT_TRUE(stroke.contains(QPoint(100 + 23, 100 + 23)));
    EXPECT_FALSE(stroke.contains(QPoint(100 + 28, 100 + 28))) << "nothing outside the circle";
}

TEST(ClickOverlay, TenRingsAreIndependentAndLeaveAfterTheirTime) {
    Fixture f;
    ASSERT_FALSE(f.overlay->start().has_value());
    for (int i = 0; i < 10; ++i)
        FakeClickMonitor::click(*f.state, i % 2 ? MouseButton::Right : MouseButton::Left,
                                QPoint(50 + 40 * i, 300));
    ASSERT_EQ(f.overlay->ringCount(), 10);
    const QList<Ring> rings = f.overlay->rings();
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(rings[i].center, QPointF(50 + 40 * i, 300));
        EXPECT_EQ(rings[i].color, i % 2 ? Brand::pink() : Brand::accent());
    }
    EXPECT_TRUE(waitFor([&] { return f.overlay->ringCount() == 0; }, std::chrono::seconds(10)));
    EXPECT_EQ(f.overlay->ringsDrawn(), 10);
    // Once the last ring has gone the window shape must be empty too, so that nothing of the
    // overlay stays on the screen.
    EXPECT_TRUE(f.overlay->shapeRegion().isEmpty());
}

TEST(ClickOverlay, ARingFadesOutBeforeItIsRemoved) {
    Fixture f;
    f.overlay->ripple(QPoint(300, 300), false);
    // Watch it until it is gone: the last state seen is (nearly) invisible and fully grown.
    Ring last = f.overlay->rings().front();
    EXPECT_TRUE(waitFor(
        [&] {
            // The count is checked first because front() must not be called on an empty list. The
            // copy in `last` then outlives the ring.
            if (f.overlay->ringCount() == 0)
                return true;
            last = f.overlay->rings().front();
            return false;
        },
        std::chrono::seconds(10)));
    // The limits are looser than the end values 0 and 1.5, since polling may miss the final steps
    // of the animation.
    EXPECT_LT(last.opacity, 0.2);
    EXPECT_GT(last.scale, 1.3);
}

TEST(ClickOverlay, StopWithoutStartOnlyHides) {
    Fixture f;
    f.overlay->stop();
    EXPECT_FALSE(f.overlay->isVisible());
    EXPECT_EQ(f.state->starts, 0);
    EXPECT_FALSE(f.overlay->isListening());
}

TEST(ClickOverlay, StopEndsListening) {
    Fixture f;
    ASSERT_FALSE(f.overlay->start().has_value());
    f.overlay->stop();
    EXPECT_FALSE(f.overlay->isVisible());
    // click() returns false when nobody is listening any more.
    EXPECT_FALSE(FakeClickMonitor::click(*f.state, MouseButton::Left, QPoint(10, 10)));
    EXPECT_EQ(f.overlay->ringCount(), 0);
}

TEST(ClickOverlay, AMonitorThatCannotStartIsReported) {
    Fixture f;
    // The failure is set after the overlay was built but before start(), which is when the monitor
    // reports it.
    f.state->failure = Error::lumora(QStringLiteral("no XInput"));
    const auto error = f.overlay->start();
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, QStringLiteral("no XInput"));
}

TEST(ClickOverlay, ClicksAfterTheOverlayIsGoneAreDropped) {
    Fixture f;
    ASSERT_FALSE(f.overlay->start().has_value());
    auto state = f.state;
    // Destroying the overlay destroys its monitor as well. The state lives on, so the click below
    // shows that no callback into the dead overlay is left behind.
    f.overlay.reset();
    EXPECT_FALSE(FakeClickMonitor::click(*state, MouseButton::Left, QPoint(10, 10)));
}
