// The real lumora binary on headless sway (wlroots with Xwayland; the portal's wlroots backend
// shares the one output without asking): where its windows land, and that the status windows
// stay above an application that has the focus, which sway raises over managed X11 windows.
#include "WaitFor.h"
#include "XwaylandLumora.h"

#include <QFile>
#include <QImage>
#include <QRegularExpression>

#include <algorithm>
#include <cmath>

namespace {

using namespace std::chrono_literals;

// What sway shows on its output, from its own screen copy.
QImage shown() {
    QProcess grim;
    grim.start("grim", {"-t", "ppm", "-"});
    if (!grim.waitForFinished(20000) || grim.exitCode() != 0)
        return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PPM").convertToFormat(QImage::Format_RGB32);
}

double meanDifference(const QImage& a, const QImage& b, const QRect& r) {
    double sum = 0;
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) {
            const QRgb p = a.pixel(x, y), q = b.pixel(x, y);
            sum +=
                std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q));
        }
    return sum / (3.0 * r.width() * r.height());
}

// The middle of a frame, clear of rounded corners.
QRect inner(const QRect& frame, double share) {
    const QSize size(int(frame.width() * share), int(frame.height() * share));
    return QRect(frame.center() - QPoint(size.width() / 2, size.height() / 2), size);
}

class LumoraOnSway : public LumoraInSession {
protected:
    void TearDown() override {
        m_application.terminate();
        if (!m_application.waitForFinished(5000))
            m_application.kill();
        LumoraInSession::TearDown();
    }
    QProcess m_application;
};

TEST_F(LumoraOnSway, StatusWindowsLandWhereAskedAboveTheFocusedApplication) {
    ASSERT_NO_FATAL_FAILURE(writeSettings(true));
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    std::optional<QRect> bubble;
    ASSERT_TRUE(waitFor([&] { return (bubble = windowNamed("Camera", -1)).has_value(); }, 30s))
        << "no camera bubble";
    // 40 px in from the bottom-left corner of the 1920 x 1080 output.
    EXPECT_EQ(bubble->topLeft(), QPoint(40, 1080 - 40 - bubble->height()));
    // sway floats the managed panel and centres it as it maps it; Lumora then asks sway to put it
    // where it belongs, in the top-right corner (24 px in).
    std::optional<QRect> panel;
    const auto centred = [](const QRect& frame) {
        return frame.topLeft() == QPoint((1920 - frame.width()) / 2, (1080 - frame.height()) / 2);
    };
    const auto topRight = [](const QRect& frame) { return frame.right() >= 1920 - 40 && frame.top() <= 40; };
    EXPECT_TRUE(waitFor([&] { return (panel = windowNamed("Lumora", 308)) && topRight(*panel); }, 20s))
        << "the panel is at " << (panel ? panel->x() : -1) << "," << (panel ? panel->y() : -1);

    const QRect bubbleMiddle = inner(*bubble, 0.5);
    QImage alone;
    ASSERT_TRUE(waitFor([&] { return !(alone = shown()).isNull(); }, 10s));
    // A tiled application over the whole output, focused, repainting at 60 Hz.
    m_application.start(QStringLiteral(LUMORA_WAYLAND_SESSION), {"--animation", "--mode", "full"});
    ASSERT_TRUE(m_application.waitForStarted());
    const QRect beside(bubble->right() + 200, bubble->top(), bubble->width(), bubble->height());
    ASSERT_TRUE(waitFor([&] { return meanDifference(shown(), alone, beside) > 10; }, 20s))
        << "the application never showed";
    // How much a region changes while the application repaints, for each unit its own pixels
    // beside the region change: 0 for an opaque window above it, a little for a translucent
    // one, 1 for a window under it. The least of three looks, so a window's own repaint (a
    // state it shows late on a loaded machine) is not taken for the application's.
    const auto changeOver = [&](const QRect& r) {
        double least = 1e9;
        for (int look = 0; look < 3; ++look) {
            const QImage first = shown();
            QImage later;
            waitFor([&] { return meanDifference(later = shown(), first, beside) > 10; }, 10s);
            least = std::min(least, meanDifference(later, first, r) /
                                        std::max(meanDifference(later, first, beside), 1.0));
        }
        return least;
    };
    EXPECT_LT(changeOver(bubbleMiddle), 0.01) << "the application covers the camera bubble";

    // A take: the portal grants the output without asking, the countdown comes in the middle
    // and then the bar bottom centre, above the application too.
    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    std::optional<QRect> countdown;
    const auto isCountdown = [](const QRect& frame) { return frame.width() == frame.height(); };
    ASSERT_TRUE(waitFor([&] { return (countdown = windowNamed("Lumora", isCountdown)).has_value(); }, 30s))
        << "no countdown";
    EXPECT_TRUE(centred(*countdown)) << "the countdown is at " << countdown->x() << "," << countdown->y();
    std::optional<QRect> bar;
    const auto isBar = [](const QRect& frame) { return frame.height() < 100; };
    ASSERT_TRUE(waitFor([&] { return (bar = windowNamed("Lumora", isBar)).has_value(); }, 20s))
        << "no recording bar";
    EXPECT_EQ(bar->topLeft(), QPoint(960 - bar->width() / 2, 1080 - 24 - bar->height()));
    // Its buttons, right of the blinking dot, the timer and the level meter; the bar's
    // background lets a little of what is below through.
    const QRect buttons(bar->x() + bar->width() * 2 / 5, bar->y() + bar->height() / 4, bar->width() * 11 / 20,
                        bar->height() / 2);
    EXPECT_LT(changeOver(buttons), 0.3) << "the application covers the recording bar";
}

// The first launch: the welcome window in the middle and the panel in its corner, apart, not
// both centred by sway one on top of the other.
TEST_F(LumoraOnSway, TheWelcomeWindowAndThePanelLandApart) {
    const QString settings =
        QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
    QFile::remove(settings);
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    std::optional<QRect> welcome, panel;
    const bool apart = waitFor(
        [&] {
            welcome = windowNamed("Lumora", 460);
            panel = windowNamed("Lumora", 308);
            return welcome && panel && !welcome->intersects(*panel);
        },
        30s);
    ASSERT_TRUE(welcome && panel) << "welcome window " << welcome.has_value() << ", panel " << panel.has_value();
    EXPECT_TRUE(apart) << "the welcome window at " << welcome->x() << "," << welcome->y() << " covers the panel at "
                       << panel->x() << "," << panel->y();
    EXPECT_LE(std::abs(welcome->center().x() - 960), 10) << "the welcome window stays in the middle";
}

// The part of the camera bubble sway shows: the window's bounding shape as the X server has it
// (sway composites Xwayland's override-redirect windows above every other window).
QSize shownOfBubble() {
    const QString id = runTool("xdotool", {"search", "--onlyvisible", "--name", "^Camera$"}).split('\n').value(0);
    const QString info = runTool("xwininfo", {"-shape", "-id", id});
    const auto number = [&](const QString& pattern, int group) {
        return QRegularExpression(pattern).match(info).captured(group).toInt();
    };
    if (info.contains("No window shape defined")) // all of the window
        return QSize(number("Width:\\s+(\\d+)", 1), number("Height:\\s+(\\d+)", 1));
    const QString extents = "Window shape extents:\\s+(\\d+)x(\\d+)";
    return QRegularExpression(extents).match(info).hasMatch() ? QSize(number(extents, 1), number(extents, 2))
                                                                : QSize(-1, -1);
}

// The review window tiles over the whole output, bubble and all: while no take records the
// bubble lies below it, as with any window it floats over, and during a take it shows whole.
TEST_F(LumoraOnSway, TheBubbleLiesBelowLumorasOwnWindowsUntilATakeRecords) {
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(m_lumora.waitForStarted());
    std::optional<QRect> bubble;
    ASSERT_TRUE(waitFor([&] { return (bubble = windowNamed("Camera", -1)).has_value(); }, 30s)) << "no camera bubble";
    EXPECT_TRUE(waitFor([&] { return shownOfBubble() == bubble->size(); }, 10s))
        << "with nothing over it the bubble shows " << shownOfBubble().width() << "x" << shownOfBubble().height();

    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    const auto isBar = [](const QRect& frame) { return frame.height() < 100; };
    ASSERT_TRUE(waitFor([&] { return windowNamed("Lumora", isBar).has_value(); }, 30s)) << "no recording bar";
    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    std::optional<QRect> review;
    ASSERT_TRUE(waitFor([&] { return (review = windowNamed("Lumora 2.*", -1)).has_value(); }, 30s)) << "no review window";
    // Tiled, as a sway user keeps windows: over the whole output.
    runTool("swaymsg", {"[title=\"^Lumora 2\"] floating disable"});
    ASSERT_TRUE(waitFor([&] { return (review = windowNamed("Lumora 2.*", -1)) && review->intersects(*bubble); }, 10s))
        << "the review window does not reach the bubble";
    QSize shown;
    EXPECT_TRUE(waitFor([&] {
        shown = shownOfBubble();
        return shown.isValid() && shown.width() * shown.height() < bubble->width() * bubble->height() / 4;
    }, 10s)) << "the bubble still shows " << shown.width() << "x" << shown.height() << " over the review window";

    // A take shows the bubble whole again, over everything.
    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
    EXPECT_TRUE(waitFor([&] { return shownOfBubble() == bubble->size(); }, 30s))
        << "during a take the bubble shows " << shownOfBubble().width() << "x" << shownOfBubble().height();
    ASSERT_EQ(lumora({"--toggle-recording"}), 0);
}

} // namespace
