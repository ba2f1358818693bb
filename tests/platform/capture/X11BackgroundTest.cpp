// The desktop's background in captured frames: every way a desktop sets it, under windows that
// are left out, and when it changes while the capture runs.
#include "CaptureTestSupport.h"

#include "capture/Recorder.h"
#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QWindow>

#include <WaitFor.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <functional>

namespace {

using Pixel = SampleCollector::Pixel;

// This process's window, left out of the frames: what is under it must be the background.
const QRect kExcluded(600, 300, 500, 400);

// Plain RGB literals such as 0x2d6a4f carry a zero alpha byte, so alpha is set to 255 here instead
// of being read: that literal becomes (45,106,79,255).
Pixel fromRgb(QRgb rgb) {
    return Pixel{qRed(rgb), qGreen(rgb), qBlue(rgb), 255};
}

// Exact on the three colour channels. Alpha is left out, so a frame's alpha value cannot fail a
// comparison.
bool same(const Pixel& a, const Pixel& b) {
    return a.r == b.r && a.g == b.g && a.b == b.b;
}

QString describe(const Pixel& p) {
    return QStringLiteral("(%1,%2,%3)").arg(p.r).arg(p.g).arg(p.b);
}

// Points spread over the screen, off the pattern cells' edges; some fall under the excluded window.
std::vector<QPoint> samplePoints() {
    // On the 1920 x 1080 screen this gives 14 rows (21 to 1022) of 21 columns (13 to 1833), 294
    // points. Of these, 25 lie under the excluded window: x 650 to 1014 and y 329 to 637. The odd
    // steps move the points through different offsets of the repeating tiles.
    std::vector<QPoint> points;
    for (int y = 21; y < 1080; y += 77)
        for (int x = 13; x < 1920; x += 91)
            points.emplace_back(x, y);
    return points;
}

// The first picture of a movie, decoded and converted to RGB by FFmpeg.
QImage firstPicture(const QString& file, QSize size) {
    QProcess ffmpeg;
    // Raw rgb24 on standard output has no header and no row padding, so the byte count alone tells
    // whether one whole picture arrived.
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-v", "error", "-i", file, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"});
    // waitForFinished also returns false when the program could not be started, so that case gives
    // a null image too.
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    const QByteArray data = ffmpeg.readAllStandardOutput();
    // A 1920 x 1080 picture must be exactly 6220800 bytes. The QImage below reads that much from
    // the buffer without checking, so a short or empty output has to stop here.
    if (data.size() != size.width() * size.height() * 3)
        return {};
    // This QImage constructor borrows the bytes; copy() gives the result its own before `data` is
    // destroyed on return.
    return QImage(reinterpret_cast<const uchar*>(data.constData()), size.width(), size.height(),
                  size.width() * 3, QImage::Format_RGB888)
        .copy();
}

class X11BackgroundTest : public ::testing::Test {
protected:
    // Runs once, before the first fixture object exists, and so before m_excluded or m_service is
    // constructed.
    static void SetUpTestSuite() { ASSERT_EQ(X11CaptureService::prepareEarly(), std::nullopt); }

    // The sample points, stream size and desktop windows are all written for a 1920 x 1080 screen
    // at the origin, so another screen size ends the test here.
    void SetUp() override {
        ASSERT_TRUE(m_background.connected());
        m_display = firstDisplay(m_service);
        ASSERT_EQ(m_display.frame.toRect(), QRect(0, 0, 1920, 1080));
        m_excluded.show();
        // The window must be on the screen before a test grabs the root or starts a stream,
        // otherwise leaving it out would prove nothing.
        ASSERT_TRUE(waitFor([&] { return m_excluded.windowHandle()->isExposed(); }));
    }

    // The filter names this process by its pid, which takes m_excluded out of the picture. The
    // stream is given plain pointers to the collector, queue and stop collector, so stop it before
    // replacing m_samples.
    std::unique_ptr<CaptureStream> startExcludingThisProcess() {
        auto stream =
            m_service.makeStream(ContentFilter(m_display, {CaptureApplication{getpid(), QString()}}, {}),
                                 configuration(1920, 1080), &m_stops);
        EXPECT_EQ(stream->addStreamOutput(m_samples.get(), StreamOutputType::Screen, &m_queue), std::nullopt);
        EXPECT_EQ(stream->startCapture(), std::nullopt);
        return stream;
    }

    // What the frame must show at a point: the root grab where nothing is left out, the
    // background itself under the excluded window.
    Pixel expectedAt(const QImage& root, const std::function<QRgb(int, int)>& background, QPoint p) const {
        // The root grab contains the red window itself, so inside kExcluded it cannot serve as the
        // reference. Point (650,329) is therefore computed from `background`, while (13,21) is
        // read from the grab.
        return kExcluded.contains(p) ? fromRgb(background(p.x(), p.y())) : fromRgb(root.pixel(p));
    }

    // Made for polling: a missing frame counts as not shown yet, and the first differing point
    // ends the comparison.
    bool frameShows(const QImage& root, const std::function<QRgb(int, int)>& background) const {
        SampleBufferRef frame = m_samples->lastCompleteFrame();
        if (!frame)
            return false;
        for (const QPoint& p : samplePoints())
            if (!same(SampleCollector::pixel(*frame, p.x(), p.y()), expectedAt(root, background, p)))
                return false;
        return true;
    }

    // Waits for a frame that shows the background everywhere, then reports the points that differ.
    void expectBackground(const std::function<QRgb(int, int)>& background) {
        // The reference is grabbed once, before the wait, so the screen has to stay unchanged
        // until this method returns.
        const QImage root = m_background.grabRoot();
        ASSERT_FALSE(root.isNull());
        // Frames from before a background change may still be the latest ones, so a mismatch is a
        // failure only after the wait runs out.
        if (waitFor([&] { return frameShows(root, background); }))
            return;
        SampleBufferRef frame = m_samples->lastCompleteFrame();
        ASSERT_TRUE(frame) << "no complete frame";
        int reported = 0;
        for (const QPoint& p : samplePoints()) {
            const Pixel got = SampleCollector::pixel(*frame, p.x(), p.y());
            const Pixel expected = expectedAt(root, background, p);
            // The counter moves on mismatches alone, so at most 8 of the 294 points are reported
            // when the whole frame is wrong.
            if (!same(got, expected) && reported++ < 8)
                ADD_FAILURE() << (kExcluded.contains(p) ? "under the excluded window" : "on the open desktop")
                              << " at " << p.x() << "," << p.y() << ": got " << describe(got).toStdString()
                              << ", expected " << describe(expected).toStdString();
        }
    }

    // Members are destroyed in reverse order, so being first keeps the background and its X
    // connection until the window and the service are gone.
    DesktopBackground m_background;
    ColourWindow m_excluded{kExcluded, QColor(255, 0, 0)};
    X11CaptureService m_service{nullptr};
    CaptureDisplay m_display;
    SerialQueue m_queue{"background.test"};
    // Held by pointer so that a test can swap in an empty collector between streams.
    std::unique_ptr<SampleCollector> m_samples = std::make_unique<SampleCollector>();
    StopCollector m_stops;
};

TEST_F(X11BackgroundTest, EveryKindOfRootBackgroundIsUnderTheWindows) {
    struct Case {
        const char* what;
        std::function<void(DesktopBackground&)> set;
        std::function<QRgb(int, int)> background;
    };
    const auto wallpaper = [](int x, int y) { return DesktopBackground::wallpaperAt(x, y); };
    const std::vector<Case> cases{
        {"a wallpaper published as _XROOTPMAP_ID",
         [](DesktopBackground& b) { b.setWallpaper({"_XROOTPMAP_ID"}); }, wallpaper},
        {"a wallpaper published only as ESETROOT_PMAP_ID",
         [](DesktopBackground& b) { b.setWallpaper({"ESETROOT_PMAP_ID"}); }, wallpaper},
        {"a plain colour", [](DesktopBackground& b) { b.setColour(0x2d6a4f); },
         [](int, int) { return QRgb(0x2d6a4f); }},
        {"a pattern tile no property names", [](DesktopBackground& b) { b.setPattern(); },
         [](int x, int y) { return DesktopBackground::patternAt(x, y); }},
    };
    // Each background is set before its stream starts, so this covers what a stream finds at its
    // start. Changes during a capture are the next test's subject.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(m_background);
        auto stream = startExcludingThisProcess();
        expectBackground(c.background);
        EXPECT_EQ(stream->stopCapture(), std::nullopt);
        // The first two cases expect the same tile. With the old collector, the last frame of the
        // first would satisfy the second before its own stream delivered anything.
        m_samples = std::make_unique<SampleCollector>();
    }
    // The stop collector is shared by all four streams, so one check shows that none of them ended
    // by itself.
    EXPECT_EQ(m_stops.calls(), 0);
}

TEST_F(X11BackgroundTest, ABackgroundChangedWhileCapturingShows) {
    struct Step {
        const char* what;
        std::function<void(DesktopBackground&)> set;
        std::function<QRgb(int, int)> background;
    };
    // Adds 16 to each channel. The expected colour is a plain integer sum, which holds while no
    // channel passes 255 and carries into the next: 0x204060 becomes 0x305070.
    constexpr QRgb kTint = 0x101010;
    const std::vector<Step> steps{
        {"a wallpaper",
         [](DesktopBackground& b) {
             b.setWallpaper({"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"});
         },
         [](int x, int y) { return DesktopBackground::wallpaperAt(x, y); }},
        {"another wallpaper",
         [](DesktopBackground& b) {
             b.setWallpaper({"_XROOTPMAP_ID", "ESETROOT_PMAP_ID"}, kTint);
         },
         [](int x, int y) { return DesktopBackground::wallpaperAt(x, y) + kTint; }},
        {"the wallpaper taken away for a colour", [](DesktopBackground& b) { b.setColour(0x7a3b69); },
         [](int, int) { return QRgb(0x7a3b69); }},
        // Nothing announces this one: it is found by looking again now and then.
        {"another colour", [](DesktopBackground& b) { b.setColour(0x1b4965); },
         [](int, int) { return QRgb(0x1b4965); }},
        {"a wallpaper again", [](DesktopBackground& b) { b.setWallpaper({"_XROOTPMAP_ID"}); },
         [](int x, int y) { return DesktopBackground::wallpaperAt(x, y); }},
    };
    // One stream runs through all steps and the collector is kept, so neighbouring steps need
    // different colours: a stale frame must not match the next expectation.
    auto stream = startExcludingThisProcess();
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.set(m_background);
        expectBackground(step.background);
    }
    EXPECT_EQ(stream->stopCapture(), std::nullopt);
}

// Desktops that draw the wallpaper in a window of their own: that window is what shows.
TEST_F(X11BackgroundTest, ADesktopWindowCoversTheRootBackground) {
    // The wallpaper is there to be hidden: a frame that shows it instead of the desktop window
    // fails the comparison with the plain colour.
    m_background.setWallpaper({"_XROOTPMAP_ID"});
    // The painter has its own pid, so the filter that excludes this process leaves its window in
    // the picture.
    PainterProcess desktop(QRect(0, 0, 1920, 1080), 0x6b4f2a);
    ASSERT_TRUE(desktop.started());
    m_background.makeDesktopWindow(desktop.window());
    auto stream = startExcludingThisProcess();
    expectBackground([](int, int) { return QRgb(0x6b4f2a); });
    EXPECT_EQ(stream->stopCapture(), std::nullopt);
}

// The same through the whole recording path: capture, encoding, the movie file, decoding.
TEST_F(X11BackgroundTest, TheRecordingShowsTheBackgroundAsTheScreenDoes) {
    struct Case {
        const char* what;
        std::function<void(DesktopBackground&)> set;
        std::function<QRgb(int, int)> background;
        bool desktopWindow = false;
    };
    const std::vector<Case> cases{
        {"a wallpaper", [](DesktopBackground& b) { b.setWallpaper({"_XROOTPMAP_ID"}); },
         [](int x, int y) { return DesktopBackground::wallpaperAt(x, y); }},
        {"a plain colour", [](DesktopBackground& b) { b.setColour(0x2d6a4f); },
         [](int, int) { return QRgb(0x2d6a4f); }},
        {"a desktop window over a wallpaper", [](DesktopBackground& b) { b.setWallpaper({"_XROOTPMAP_ID"}); },
         [](int, int) { return QRgb(0x6b4f2a); }, true},
    };
    // Encoding to YUV 4:2:0 and back moves colours by a few steps; cell centres keep edges away.
    constexpr int kTolerance = 12;
    // The limit is inclusive on each channel: an expected red of 45 accepts 33 to 57.
    auto near = [](QRgb a, QRgb b) {
        return std::abs(qRed(a) - qRed(b)) <= kTolerance && std::abs(qGreen(a) - qGreen(b)) <= kTolerance &&
               std::abs(qBlue(a) - qBlue(b)) <= kTolerance;
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.set(m_background);
        // Declared outside the `if` and before the recorder, so the desktop window stays up until
        // the recording is decoded and goes before the next case.
        std::unique_ptr<PainterProcess> desktop;
        if (c.desktopWindow) {
            desktop = std::make_unique<PainterProcess>(QRect(0, 0, 1920, 1080), 0x6b4f2a);
            ASSERT_TRUE(desktop->started());
            m_background.makeDesktopWindow(desktop->window());
        }
        // Grabbed after the desktop window is in place, so the reference includes it.
        const QImage root = m_background.grabRoot();

        Recorder recorder(Recorder::Services{std::make_shared<X11CaptureService>(nullptr),
                                             std::make_shared<FfmpegMovieWriterFactory>(),
                                             std::make_shared<SystemRecorderClock>()});
        // No option names a window to leave out, yet the check below expects the background under
        // m_excluded. The recorder itself has to exclude this process's windows.
        RecordingOptions options;
        options.quality = 0;
        const QString file = dir.filePath(QStringLiteral("%1.mov").arg(c.what));
        ASSERT_EQ(recorder.startAndWait(options, file), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 0.5; }));
        // The movie is decoded only after this returns, since the file has to be complete by then.
        ASSERT_EQ(recorder.stopAndWait(), file);

        const QImage picture = firstPicture(file, QSize(1920, 1080));
        ASSERT_FALSE(picture.isNull()) << "the movie's first picture could not be decoded";
        int wrong = 0;
        // The steps equal the wallpaper tile, 96 x 64, so each of the 340 points is the centre of
        // a repeat's first 32-pixel cell, 16 pixels from its edges. Colour averaging between
        // neighbouring pixels does not reach across from there.
        for (int y = 16; y < 1080; y += 64) {
            for (int x = 16; x < 1920; x += 96) {
                const QPoint p(x, y);
                const QRgb expected = kExcluded.contains(p) ? c.background(x, y) : root.pixel(p);
                const QRgb got = picture.pixel(p);
                if (!near(got, expected) && wrong++ < 8)
                    ADD_FAILURE() << (kExcluded.contains(p) ? "under the excluded window"
                                                            : "on the open desktop")
                                  << " at " << x << "," << y << ": got " << std::hex << (got & 0xffffff)
                                  << ", expected " << (expected & 0xffffff);
            }
        }
    }
}

} // namespace
