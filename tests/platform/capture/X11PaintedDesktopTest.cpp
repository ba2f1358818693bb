// Frames on a desktop whose compositing manager paints the screen (GNOME Shell or KDE Plasma on
// X11): what ffmpeg's x11grab reads of the same screen, except in the area of this process's
// left-out window, where the window beneath shows as it is now and the desktop as it was last
// seen. Runs in `scripts/headless-session --desktop gnome|kde`.
#include "CaptureTestSupport.h"

#include "capture/Recorder.h"
#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/media/HostClock.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QApplication>
#include <QPalette>
#include <QProcess>
#include <QTemporaryDir>
#include <QWidget>
#include <QWindow>

#include <WaitFor.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Largest per-channel difference that counts as the same pixel. Frames and x11grab read the same
// screen pixels, so anything above this is a real difference, not rounding.
constexpr int kTolerance = 2;
constexpr double kRequiredShare = 0.995;

struct Free {
    void operator()(void* p) const { std::free(p); }
};

// The screen as x11grab reads it (with the cursor drawn), RGB.
QImage grabScreen() {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-f", "x11grab", "-video_size", QStringLiteral("%1x%2").arg(kWidth).arg(kHeight),
                  "-draw_mouse", "1", "-i", qEnvironmentVariable("DISPLAY"), "-frames:v", "1", "-f", "rawvideo",
                  "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(20000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray data = ffmpeg.readAllStandardOutput();
    if (data.size() != kWidth * kHeight * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(data.constData()), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888)
        .copy();
}

// The first picture of a movie, decoded by FFmpeg, RGB.
QImage firstPicture(const QString& file) {
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray data = ffmpeg.readAllStandardOutput();
    if (data.size() != kWidth * kHeight * 3)
        return {};
    return QImage(reinterpret_cast<const uchar*>(data.constData()), kWidth, kHeight, kWidth * 3, QImage::Format_RGB888)
        .copy();
}

bool close(const SampleCollector::Pixel& a, QRgb b) {
    return std::abs(a.r - qRed(b)) <= kTolerance && std::abs(a.g - qGreen(b)) <= kTolerance &&
           std::abs(a.b - qBlue(b)) <= kTolerance;
}

// The share of pixels in `area` that `accept` accepts (1 for an empty area).
double shareWhere(const QRect& area, const std::function<bool(int, int)>& counts,
                  const std::function<bool(int, int)>& accept) {
    int64_t total = 0;
    int64_t good = 0;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (counts(x, y)) {
                ++total;
                good += accept(x, y) ? 1 : 0;
            }
    return total ? static_cast<double>(good) / static_cast<double>(total) : 1.0;
}

int differingPixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
            count += a.pixel(x, y) != b.pixel(x, y) ? 1 : 0;
    return count;
}

// A window's place on the screen with the window manager's frame: its ancestor among the root's
// children.
QRect frameOnScreen(xcb_connection_t* c, xcb_window_t window) {
    xcb_window_t current = window;
    for (;;) {
        std::unique_ptr<xcb_query_tree_reply_t, Free> tree(xcb_query_tree_reply(c, xcb_query_tree(c, current), nullptr));
        if (!tree)
            return {};
        if (tree->parent == tree->root)
            break;
        current = tree->parent;
    }
    std::unique_ptr<xcb_get_geometry_reply_t, Free> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, current), nullptr));
    if (!g)
        return {};
    return QRect(g->x, g->y, g->width + 2 * g->border_width, g->height + 2 * g->border_width);
}

// A client window's inside, in root coordinates.
QRect clientOnScreen(xcb_connection_t* c, xcb_window_t window) {
    std::unique_ptr<xcb_get_geometry_reply_t, Free> g(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
    if (!g)
        return {};
    std::unique_ptr<xcb_translate_coordinates_reply_t, Free> t(xcb_translate_coordinates_reply(
        c, xcb_translate_coordinates(c, window, g->root, 0, 0), nullptr));
    if (!t)
        return {};
    return QRect(t->dst_x, t->dst_y, g->width, g->height);
}

bool compositingManagerRuns(xcb_connection_t* c) {
    static const char kName[] = "_NET_WM_CM_S0";
    std::unique_ptr<xcb_intern_atom_reply_t, Free> atom(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr));
    if (!atom)
        return false;
    std::unique_ptr<xcb_get_selection_owner_reply_t, Free> owner(
        xcb_get_selection_owner_reply(c, xcb_get_selection_owner(c, atom->atom), nullptr));
    return owner && owner->owner != XCB_NONE;
}

// This process's own window: left out of the frames, decorated by the window manager.
class LeftOutWindow final : public QWidget {
public:
    explicit LeftOutWindow(const QRect& geometry) {
        setWindowTitle(QStringLiteral("Left out"));
        QPalette palette;
        palette.setColor(QPalette::Window, QColor(230, 20, 20));
        setPalette(palette);
        setAutoFillBackground(true);
        setGeometry(geometry);
    }
};

class X11PaintedDesktopTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_EQ(X11CaptureService::prepareEarly(), std::nullopt); }

    void SetUp() override {
        m_connection = xcb_connect(nullptr, nullptr);
        ASSERT_FALSE(xcb_connection_has_error(m_connection));
        if (!compositingManagerRuns(m_connection))
            GTEST_SKIP() << "no compositing manager owns _NET_WM_CM_S0: run this in "
                            "scripts/headless-session --desktop gnome|kde";
        m_display = firstDisplay(m_service);
        ASSERT_EQ(m_display.frame.toRect(), QRect(0, 0, kWidth, kHeight));
    }

    void TearDown() override {
        if (m_stream) {
            EXPECT_EQ(m_stream->stopCapture(), std::nullopt);
        }
        EXPECT_EQ(m_stops.calls(), 0);
        xcb_disconnect(m_connection);
    }

    void startExcludingThisProcess() {
        m_stream = m_service.makeStream(ContentFilter(m_display, {CaptureApplication{getpid(), QString()}}, {}),
                                        configuration(kWidth, kHeight), &m_stops);
        ASSERT_EQ(m_stream->addStreamOutput(&m_samples, StreamOutputType::Screen, &m_queue), std::nullopt);
        ASSERT_EQ(m_stream->startCapture(), std::nullopt);
    }

    // The last complete frame composed after `since` (host clock), or null.
    SampleBufferRef completeFrameSince(int64_t since) const {
        const std::vector<int64_t> statuses = m_samples.frameStatuses();
        const std::vector<int64_t> pts = m_samples.framePts();
        for (size_t i = statuses.size(); i-- > 0;)
            if (statuses[i] == static_cast<int64_t>(FrameStatus::Complete))
                return pts[i] >= since ? m_samples.lastCompleteFrame() : nullptr;
        return nullptr;
    }

    // Notes which pixels kept still between two reads of the screen. A small part may move (a
    // task bar button asking for attention blinks for a while): it is left out of comparisons.
    bool keptStill(const QImage& first, const QImage& second) {
        if (first.isNull() || second.isNull())
            return false;
        m_still.assign(static_cast<size_t>(kWidth) * kHeight, true);
        int moving = 0;
        for (int y = 0; y < kHeight; ++y) {
            if (std::memcmp(first.constScanLine(y), second.constScanLine(y), static_cast<size_t>(kWidth) * 3) == 0)
                continue;
            for (int x = 0; x < kWidth; ++x)
                if (first.pixel(x, y) != second.pixel(x, y)) {
                    m_still[static_cast<size_t>(y) * kWidth + x] = false;
                    ++moving;
                }
        }
        return moving <= kWidth * kHeight / 1000;
    }
    bool still(int x, int y) const { return m_still[static_cast<size_t>(y) * kWidth + x]; }

    // A frame and an x11grab of the same still moment: the screen read before and after a frame
    // composed in between are the same but for a few pixels. False when the screen does not keep still.
    bool sameMoment(SampleBufferRef* frame, QImage* screen) {
        return waitFor(
            [&] {
                const int64_t before = HostClock::nowNanoseconds();
                const QImage first = grabScreen();
                // A painted screen gives a complete frame at least once a second.
                if (first.isNull() || !waitFor([&] { return completeFrameSince(before) != nullptr; },
                                               std::chrono::seconds(3)))
                    return false;
                *frame = completeFrameSince(before);
                *screen = grabScreen();
                return keptStill(first, *screen);
            },
            std::chrono::seconds(20));
    }

    QPoint pointer() const {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        std::unique_ptr<xcb_query_pointer_reply_t, Free> p(
            xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, root), nullptr));
        return p ? QPoint(p->root_x, p->root_y) : QPoint(-1000, -1000);
    }

    static void activate(uint32_t window) {
        QProcess::execute(QStringLiteral("xdotool"), {"windowactivate", QString::number(window)});
    }

    bool screenShows(QPoint p, QRgb colour) {
        return waitFor([&] {
            const QImage screen = grabScreen();
            return !screen.isNull() && (screen.pixel(p) & 0xffffff) == (colour & 0xffffff);
        });
    }

    xcb_connection_t* m_connection = nullptr;
    X11CaptureService m_service{nullptr};
    CaptureDisplay m_display;
    SerialQueue m_queue{"painted.test"};
    SampleCollector m_samples;
    StopCollector m_stops;
    std::unique_ptr<CaptureStream> m_stream;
    std::vector<bool> m_still; // per pixel, rows first, of the last two reads
};

TEST_F(X11PaintedDesktopTest, FramesShowTheScreenAndWhatLiesBeneathTheLeftOutWindow) {
    const QRect all(0, 0, kWidth, kHeight);
    const auto everywhere = [&](int x, int y) { return still(x, y); };
    PainterProcess beneath(QRect(300, 250, 700, 450), 0x2a6f97, PainterProcess::Kind::Managed);
    ASSERT_TRUE(beneath.started());
    QRect client;
    ASSERT_TRUE(waitFor([&] {
        client = clientOnScreen(m_connection, beneath.window());
        return client.width() == 700 && screenShows(client.center(), 0x2a6f97);
    })) << "the other application's window did not show";

    // The pointer where nothing is left out: the cursor drawn on the frames is compared there.
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), {"mousemove", "150", "900"}), 0);
    startExcludingThisProcess();
    SampleBufferRef frame;
    QImage before;
    ASSERT_TRUE(sameMoment(&frame, &before)) << "the screen did not keep still";
    const double shareBefore = shareWhere(all, everywhere, [&](int x, int y) {
        return close(SampleCollector::pixel(*frame, x, y), before.pixel(x, y));
    });
    EXPECT_GE(shareBefore, kRequiredShare) << "with nothing left out";

    LeftOutWindow leftOut(QRect(client.center().x(), client.center().y(), 600, 400));
    leftOut.show();
    // KWin keeps a new window that did not come from the user's input below the active one.
    ASSERT_TRUE(waitFor([&] { return leftOut.windowHandle() && leftOut.windowHandle()->isExposed(); }));
    activate(static_cast<uint32_t>(leftOut.winId()));
    QRect covered;
    ASSERT_TRUE(waitFor([&] {
        covered = frameOnScreen(m_connection, static_cast<xcb_window_t>(leftOut.winId()));
        return !covered.isEmpty() && screenShows(covered.center(), qRgb(230, 20, 20));
    })) << "the left-out window did not show";
    // The window manager places the window: it must cover part of the other one and some desktop.
    const QRect otherWindow = frameOnScreen(m_connection, beneath.window()).adjusted(-80, -80, 80, 80);
    ASSERT_TRUE(covered.intersects(client) && !otherWindow.contains(covered))
        << "placed at " << covered.x() << "," << covered.y();
    // The window beneath changes while covered: the frames must show it as it is now.
    ASSERT_TRUE(beneath.repaint(0x7b2d26));
    QPoint uncovered;
    for (QPoint corner : {client.topLeft() + QPoint(10, 10), client.bottomRight() - QPoint(10, 10),
                          QPoint(client.right() - 10, client.top() + 10), QPoint(client.left() + 10, client.bottom() - 10)})
        if (!covered.contains(corner))
            uncovered = corner;
    ASSERT_TRUE(screenShows(uncovered, 0x7b2d26));

    QImage after;
    ASSERT_TRUE(sameMoment(&frame, &after)) << "the screen did not keep still";
    const double outside = shareWhere(all, [&](int x, int y) { return still(x, y) && !covered.contains(x, y); },
                                      [&](int x, int y) { return close(SampleCollector::pixel(*frame, x, y), after.pixel(x, y)); });
    const QRect beneathInside = covered.intersected(client);
    // The cursor is drawn over whatever is beneath it (and compared with x11grab's elsewhere).
    const QRect cursor = QRect(pointer(), QSize()).adjusted(-64, -64, 64, 64);
    const double windowBeneath = shareWhere(beneathInside, [&](int x, int y) { return still(x, y) && !cursor.contains(x, y); },
                                            [&](int x, int y) {
        return close(SampleCollector::pixel(*frame, x, y), 0x7b2d26);
    });
    // Where the other window's frame and shadow are not, the desktop as seen before.
    const double desktopBeneath = shareWhere(
        covered, [&](int x, int y) { return still(x, y) && !otherWindow.contains(x, y); },
        [&](int x, int y) { return close(SampleCollector::pixel(*frame, x, y), before.pixel(x, y)); });
    const double cursorShare = shareWhere(cursor, everywhere, [&](int x, int y) {
        return close(SampleCollector::pixel(*frame, x, y), after.pixel(x, y));
    });
    std::printf("desktop=%s tolerance=%d nothing-left-out=%.5f outside=%.5f window-beneath=%.5f desktop-beneath=%.5f "
                "cursor=%.5f\n",
                qgetenv("LUMORA_SESSION_DESKTOP").constData(), kTolerance, shareBefore, outside, windowBeneath,
                desktopBeneath, cursorShare);
    EXPECT_FALSE(cursor.intersects(covered));
    EXPECT_GE(cursorShare, 0.99) << "the cursor";
    EXPECT_GE(outside, kRequiredShare) << "outside the left-out window";
    EXPECT_EQ(windowBeneath, 1.0) << "the window beneath, as it is now";
    EXPECT_GE(desktopBeneath, kRequiredShare) << "the desktop beneath, as last seen";

    // Once the window is gone (and the manager's closing effect with it) its area is the screen's again.
    leftOut.hide();
    ASSERT_TRUE(waitFor([&] {
        QImage shown;
        return sameMoment(&frame, &shown) &&
               shareWhere(all, everywhere, [&](int x, int y) {
                   return close(SampleCollector::pixel(*frame, x, y), shown.pixel(x, y));
               }) >= kRequiredShare;
    })) << "the left-out window's area did not come back";
}

// A still screen costs idle frames only, and what the manager alone paints (its own decorations,
// a shell's overview) still shows.
TEST_F(X11PaintedDesktopTest, AStillScreenSendsIdleFramesAndTheManagersOwnPaintsShow) {
    PainterProcess first(QRect(100, 150, 500, 300), 0x3c7a3c, PainterProcess::Kind::Managed);
    PainterProcess second(QRect(1000, 450, 500, 300), 0x6a3c7a, PainterProcess::Kind::Managed);
    for (PainterProcess* window : {&first, &second}) {
        ASSERT_TRUE(window->started());
        ASSERT_TRUE(waitFor([&] { return clientOnScreen(m_connection, window->window()).width() == 500; }));
    }
    activate(first.window());
    startExcludingThisProcess();
    SampleBufferRef frame;
    QImage screen;
    ASSERT_TRUE(sameMoment(&frame, &screen));

    const auto completeFrames = [&] {
        const std::vector<int64_t> statuses = m_samples.frameStatuses();
        return std::count(statuses.begin(), statuses.end(), static_cast<int64_t>(FrameStatus::Complete));
    };
    const auto framesSoFar = [&] { return m_samples.frameStatuses().size(); };
    const int64_t completeBefore = completeFrames();
    const size_t framesBefore = framesSoFar();
    const auto watched = std::chrono::steady_clock::now();
    ASSERT_TRUE(waitFor([&] { return framesSoFar() >= framesBefore + 120; }));
    // Two seconds of ticks at 60 a second, longer on a loaded machine: the once-a-second refresh
    // for each second that really passed, and slack for what the desktop really repaints meanwhile
    // (a shell's clock turning a minute). Composing on every tick would be a hundred or more.
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - watched).count();
    EXPECT_LE(completeFrames() - completeBefore, int64_t(std::ceil(seconds)) + 4)
        << "a still screen was composed again and again (" << seconds << " s watched)";

    const QByteArray desktop = qgetenv("LUMORA_SESSION_DESKTOP");
    // GNOME Shell's overview is the shell's own drawing; KWin paints the decorations of the
    // window it activates and of the one it deactivates.
    const QStringList change = desktop == "gnome"
                                   ? QStringList{"key", "super"}
                                   : QStringList{"windowactivate", QString::number(second.window())};
    ASSERT_EQ(QProcess::execute(QStringLiteral("xdotool"), change), 0);
    // Out of the overview again however the test ends.
    const std::unique_ptr<void, std::function<void(void*)>> leaveOverview(
        desktop == "gnome" ? this : nullptr, [](void*) { QProcess::execute(QStringLiteral("xdotool"), {"key", "super"}); });
    ASSERT_TRUE(waitFor([&] {
        SampleBufferRef now;
        QImage shown;
        // More than a blinking button: both windows' title bars, or the overview.
        return sameMoment(&now, &shown) && differingPixels(shown, screen) > 5000 &&
               shareWhere(QRect(0, 0, kWidth, kHeight), [&](int x, int y) { return still(x, y); },
                          [&](int x, int y) { return close(SampleCollector::pixel(*now, x, y), shown.pixel(x, y)); }) >=
                   kRequiredShare;
    }, std::chrono::seconds(20))) << "what the manager painted did not show";
}

// The same through the whole recording path: capture, encoding, the movie file, decoding.
TEST_F(X11PaintedDesktopTest, ATakeShowsTheScreenOutsideTheLeftOutWindow) {
    // Encoding to YUV 4:2:0 and back moves colours by a few steps, more at sharp edges (text).
    constexpr int kEncodedTolerance = 24;
    LeftOutWindow leftOut(QRect(500, 300, 600, 400));
    leftOut.show();
    ASSERT_TRUE(waitFor([&] { return leftOut.windowHandle() && leftOut.windowHandle()->isExposed(); }));
    activate(static_cast<uint32_t>(leftOut.winId()));
    QRect covered;
    ASSERT_TRUE(waitFor([&] {
        covered = frameOnScreen(m_connection, static_cast<xcb_window_t>(leftOut.winId()));
        return !covered.isEmpty() && screenShows(covered.center(), qRgb(230, 20, 20));
    })) << "the left-out window did not show";

    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("take.mov"));
    QImage screen;
    QImage afterwards;
    // A take of a still moment: the screen is the same before and after it.
    ASSERT_TRUE(waitFor(
        [&] {
            screen = grabScreen();
            Recorder recorder(Recorder::Services{std::make_shared<X11CaptureService>(nullptr),
                                                 std::make_shared<FfmpegMovieWriterFactory>(),
                                                 std::make_shared<SystemRecorderClock>()});
            RecordingOptions options;
            options.quality = 0;
            if (recorder.startAndWait(options, file) != std::nullopt ||
                !waitFor([&] { return recorder.elapsed() >= 0.5; }) || recorder.stopAndWait() != file)
                return false;
            afterwards = grabScreen();
            return keptStill(screen, afterwards);
        },
        std::chrono::seconds(40)))
        << "the screen did not keep still";

    const QImage picture = firstPicture(file);
    ASSERT_FALSE(picture.isNull()) << "the movie's first picture could not be decoded";
    const double outside = shareWhere(
        QRect(0, 0, kWidth, kHeight), [&](int x, int y) { return still(x, y) && !covered.contains(x, y); },
        [&](int x, int y) {
            const QRgb a = picture.pixel(x, y);
            const QRgb b = screen.pixel(x, y);
            return std::abs(qRed(a) - qRed(b)) <= kEncodedTolerance &&
                   std::abs(qGreen(a) - qGreen(b)) <= kEncodedTolerance &&
                   std::abs(qBlue(a) - qBlue(b)) <= kEncodedTolerance;
        });
    const double leftOutShown = shareWhere(covered, [](int, int) { return true; }, [&](int x, int y) {
        const QRgb a = picture.pixel(x, y);
        return std::abs(qRed(a) - 230) <= kEncodedTolerance && std::abs(qGreen(a) - 20) <= kEncodedTolerance &&
               std::abs(qBlue(a) - 20) <= kEncodedTolerance;
    });
    std::printf("desktop=%s take: tolerance=%d outside=%.5f left-out-window-pixels=%.5f\n",
                qgetenv("LUMORA_SESSION_DESKTOP").constData(), kEncodedTolerance, outside, leftOutShown);
    EXPECT_GE(outside, kRequiredShare) << "outside the left-out window";
    EXPECT_LE(leftOutShown, 0.01) << "the left-out window is in the take";
}

} // namespace
