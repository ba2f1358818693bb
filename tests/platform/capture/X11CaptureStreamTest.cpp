// Pictures a stream delivers on the session's display: what is left out, what shows through,
// blending, the cursor, scaling, frame statuses, pacing stamps, the in-flight bound and stop, and
// a compositing manager coming and going.
#include "CaptureTestSupport.h"

#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/capture/X11CaptureStream.h"
#include "platform/media/HostClock.h"

#include <QCursor>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <WaitFor.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <unistd.h>

#include <cstdlib>

namespace {

using Pixel = SampleCollector::Pixel;

// Colours handed to the painter process are 0xRRGGBB, red in the high byte: 0xffff00, used further
// down, is expected back as the pixel (255,255,0).
constexpr uint32_t kBlue = 0x0000ff;
// Lies clear of each window the tests open, so the pixels around it are plain background unless
// the pointer itself is drawn there.
constexpr QPoint kPointer{1700, 900};

// The tolerance of 2 per channel absorbs rounding in blending and scaling. Alpha is not compared,
// so a test that cares about opacity must look at it separately.
bool near(const Pixel& p, const Pixel& expected) {
    return std::abs(p.r - expected.r) <= 2 && std::abs(p.g - expected.g) <= 2 && std::abs(p.b - expected.b) <= 2;
}

QString describe(const Pixel& p) { return QStringLiteral("(%1,%2,%3,a%4)").arg(p.r).arg(p.g).arg(p.b).arg(p.a); }

struct Probe {
    const char* what;
    QPoint at; // display pixels
    Pixel expected;
};

// The three windows are shared by the whole suite, while the service, queue and collectors are
// fresh for each test. Streams are given plain pointers to the collectors and the queue; tests
// keep their streams in local variables, which are destroyed before these members.
class X11CaptureStreamTest : public ::testing::Test {
protected:
    // The scene: blue, another process's opaque window; red, a window of this process that is
    // excluded; green at half alpha, a window of this process that stays in, over both.
    static void SetUpTestSuite() {
        ASSERT_EQ(X11CaptureService::prepareEarly(), std::nullopt);
        s_painter = new PainterProcess(QRect(100, 100, 400, 300), kBlue);
        // Blue covers x 100-499, y 100-399, and red covers x 300-699, y 200-499, so they overlap
        // from (300,200) to (499,399). Green starts at (450,350), which gives a small area, around
        // (475,375), where all three lie on top of each other. The probes depend on these
        // rectangles and on green being above red and red above blue.
        s_red = new ColourWindow(QRect(300, 200, 400, 300), QColor(255, 0, 0));
        s_green = new ColourWindow(QRect(450, 350, 300, 250), QColor(0, 255, 0, 128));
        s_red->show();
        s_green->show();
        QCursor::setPos(kPointer);
        waitFor([] { return s_red->windowHandle()->isExposed() && s_green->windowHandle()->isExposed(); });
    }
    static void TearDownTestSuite() {
        delete s_green;
        delete s_red;
        delete s_painter;
    }

    void SetUp() override {
        ASSERT_TRUE(s_painter->started());
        m_display = firstDisplay(m_service);
        // The display size becomes the configured frame size in several tests and a divisor in the
        // scaling test, so an empty display has to end the test here.
        ASSERT_GT(m_display.frame.width(), 0);
    }

    // Excludes the whole process by its pid, then lists green as an exception. Red therefore
    // disappears, green stays, and the painter is untouched because it runs under another pid.
    ContentFilter excludingThisProcess() const {
        CaptureWindow green;
        green.windowID = s_green->id();
        return ContentFilter(m_display, {CaptureApplication{getpid(), QString()}}, {green});
    }

    // Attaches the output before starting, so that the first frame already has a receiver. The
    // checks are EXPECT rather than ASSERT because gtest's fatal assertions need a function
    // returning void. Each stream started here feeds the same m_samples, so frames of an earlier
    // stream in the same test are still in it.
    std::unique_ptr<CaptureStream> start(const ContentFilter& filter, const StreamConfiguration& config) {
        auto stream = m_service.makeStream(filter, config, &m_stops);
        EXPECT_EQ(stream->addStreamOutput(&m_samples, StreamOutputType::Screen, &m_queue), std::nullopt);
        EXPECT_EQ(stream->startCapture(), std::nullopt);
        return stream;
    }

    // Waits for a complete frame in which every probe holds, then reports each probe.
    void expectProbes(const std::vector<Probe>& probes, double scaleX = 1.0, double scaleY = 1.0) {
        // Probes are given in display pixels and multiplied by the scale here; the conversion to
        // int drops the fraction.
        auto holds = [&](const SampleBuffer& frame, const Probe& probe) {
            return near(SampleCollector::pixel(frame, int(probe.at.x() * scaleX), int(probe.at.y() * scaleY)),
                        probe.expected);
        };
        // Early frames may predate the state being tested, so this keeps looking until a single
        // frame satisfies all probes. The result is not checked here: after a timeout the loop
        // below names each probe that fails, which says more than a failed wait.
        waitFor([&] {
            SampleBufferRef frame = m_samples.lastCompleteFrame();
            return frame && std::all_of(probes.begin(), probes.end(), [&](const Probe& p) { return holds(*frame, p); });
        });
        SampleBufferRef frame = m_samples.lastCompleteFrame();
        // A fatal failure here leaves only this helper; the calling test carries on with its next
        // statement.
        ASSERT_TRUE(frame);
        for (const Probe& probe : probes) {
            const Pixel got = SampleCollector::pixel(*frame, int(probe.at.x() * scaleX), int(probe.at.y() * scaleY));
            EXPECT_TRUE(holds(*frame, probe)) << probe.what << ": got " << describe(got).toStdString() << ", expected "
                                              << describe(probe.expected).toStdString();
        }
    }

    // Created once in SetUpTestSuite and deleted in TearDownTestSuite. A colour given to one of
    // these windows lasts beyond the test that set it.
    static PainterProcess* s_painter;
    static ColourWindow* s_red;
    static ColourWindow* s_green;

    X11CaptureService m_service{nullptr};
    CaptureDisplay m_display;
    SerialQueue m_queue{"capture.test"};
    SampleCollector m_samples;
    StopCollector m_stops;
};

PainterProcess* X11CaptureStreamTest::s_painter = nullptr;
ColourWindow* X11CaptureStreamTest::s_red = nullptr;
ColourWindow* X11CaptureStreamTest::s_green = nullptr;

// Green at alpha 128 premultiplied is (0,128,0,128); over blue it gives (0,128,127).
TEST_F(X11CaptureStreamTest, ExcludedWindowsAreAbsentAndWhatIsUnderThemShows) {
    const Pixel blue{0, 0, 255}, black{0, 0, 0}, red{255, 0, 0};
    // Green adds its premultiplied (0,128,0) to what remains of the pixel below, 127/255 of it.
    // Over red that is (255 * 127 / 255, 128, 0) = (127,128,0); over black nothing is added.
    const Pixel greenOverBlack{0, 128, 0}, greenOverBlue{0, 128, 127}, greenOverRed{127, 128, 0};
    struct Case {
        const char* filter;
        bool excludeThisProcess;
        std::vector<Probe> probes;
    };
    // Both cases probe the same six points, so the expected colours differ only through the
    // filter. At (400,250) red lies over blue: blue is expected when red is excluded, red
    // otherwise. At (475,375) green blends with blue in the first case, but with red in the
    // second, because opaque red hides the blue.
    const std::vector<Case> cases{
        {"excluding this process except the green window", true,
         {{"another process's window", {150, 150}, blue},
          {"another process's window under the excluded one", {400, 250}, blue},
          {"the background under the excluded window", {650, 250}, black},
          {"the included window over another process's window", {475, 375}, greenOverBlue},
          {"the included window over the excluded one", {600, 450}, greenOverBlack},
          {"the included window over the background", {700, 550}, greenOverBlack}}},
        {"excluding nothing", false,
         {{"another process's window", {150, 150}, blue},
          {"this process's window over another's", {400, 250}, red},
          {"this process's window", {650, 250}, red},
          {"the translucent window over this process's window over another's", {475, 375}, greenOverRed},
          {"the translucent window over this process's window", {600, 450}, greenOverRed},
          {"the translucent window over the background", {700, 550}, greenOverBlack}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.filter);
        auto stream = start(c.excludeThisProcess ? excludingThisProcess() : ContentFilter(m_display),
                            configuration(int(m_display.frame.width()), int(m_display.frame.height())));
        // In the second round m_samples still holds the last frame of the first stream. That frame
        // fails the red probes, so the wait goes on until the new stream has delivered its own
        // picture.
        expectProbes(c.probes);
        if (c.excludeThisProcess) {
            SampleBufferRef frame = m_samples.lastCompleteFrame();
            ASSERT_TRUE(frame);
            // The probes look at six points only; counting over the whole frame also finds a stray
            // row or edge of red. Red showing through green would be (127,128,0) and not count
            // here, which is what the probe at (600,450) covers.
            int redPixels = 0;
            const VideoFormat* format = frame->videoFormat();
            for (int y = 0; y < format->height; ++y)
                for (int x = 0; x < format->width; ++x)
                    redPixels += near(SampleCollector::pixel(*frame, x, y), red) ? 1 : 0;
            EXPECT_EQ(redPixels, 0) << "pixels of the excluded window leaked into the frame";
            EXPECT_EQ(SampleCollector::pixel(*frame, 150, 150).a, 255) << "frames are opaque";
        }
        // Stopping before the next round keeps two streams from delivering into m_samples at once.
        EXPECT_EQ(stream->stopCapture(), std::nullopt);
    }
    EXPECT_EQ(m_stops.calls(), 0);
}

namespace {

struct FreeReply {
    void operator()(void* p) const { std::free(p); }
};

// Holds _NET_WM_CM_S0 the way a compositing manager announces itself, and draws straight onto
// the root as a manager's overlay would: that shows on the screen but in no window.
class StandInManager final {
public:
    StandInManager()
        : m_connection(xcb_connect(nullptr, nullptr)) {
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        static const char kName[] = "_NET_WM_CM_S0";
        std::unique_ptr<xcb_intern_atom_reply_t, FreeReply> atom(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, sizeof kName - 1, kName), nullptr));
        m_selection = atom ? atom->atom : XCB_NONE;
    }
    ~StandInManager() {
        xcb_clear_area(m_connection, 1, m_root, 0, 0, 0, 0); // the root's own background again
        xcb_disconnect(m_connection);
    }
    void own(bool owns) {
        if (owns && !m_owner) {
            m_owner = xcb_generate_id(m_connection);
            xcb_create_window(m_connection, 0, m_owner, m_root, -1, -1, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                              XCB_COPY_FROM_PARENT, 0, nullptr);
        }
        xcb_set_selection_owner(m_connection, owns ? m_owner : XCB_NONE, m_selection, XCB_CURRENT_TIME);
        sync();
    }
    void paint(const QRect& area, uint32_t rgb) {
        const xcb_gcontext_t gc = xcb_generate_id(m_connection);
        xcb_create_gc(m_connection, gc, m_root, XCB_GC_FOREGROUND, &rgb);
        const xcb_rectangle_t r{int16_t(area.x()), int16_t(area.y()), uint16_t(area.width()), uint16_t(area.height())};
        xcb_poly_fill_rectangle(m_connection, m_root, gc, 1, &r);
        xcb_free_gc(m_connection, gc);
        sync();
    }

private:
    void sync() {
        std::unique_ptr<xcb_get_input_focus_reply_t, FreeReply> r(
            xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    }

    xcb_connection_t* m_connection;
    xcb_window_t m_root = 0;
    xcb_atom_t m_selection = XCB_NONE;
    xcb_window_t m_owner = 0;
};

} // namespace

// With a manager the picture is the screen with the excluded window's area made from what lies
// beneath; without one, the composition of the windows. The stream follows the selection.
TEST_F(X11CaptureStreamTest, AManagerThatComesAndGoesIsFollowed) {
    const Pixel blue{0, 0, 255}, black{0, 0, 0}, yellow{255, 255, 0}, red{255, 0, 0};
    StandInManager manager;
    auto stream = start(excludingThisProcess(), configuration(int(m_display.frame.width()), int(m_display.frame.height())));
    const QRect painted(1200, 100, 200, 100);
    manager.own(true);
    manager.paint(painted, 0xffff00);
    expectProbes({{"what the manager painted", {1300, 150}, yellow},
                  {"another process's window", {150, 150}, blue},
                  {"another process's window under the excluded one", {400, 250}, blue},
                  {"the background under the excluded window", {650, 250}, black}});
    SampleBufferRef frame = m_samples.lastCompleteFrame();
    ASSERT_TRUE(frame);
    int redPixels = 0;
    for (int y = 0; y < frame->videoFormat()->height; ++y)
        for (int x = 0; x < frame->videoFormat()->width; ++x)
            redPixels += near(SampleCollector::pixel(*frame, x, y), red) ? 1 : 0;
    EXPECT_EQ(redPixels, 0) << "pixels of the excluded window leaked into the frame";

    manager.own(false);
    expectProbes({{"no manager: the root's background", {1300, 150}, black},
                  {"another process's window under the excluded one", {400, 250}, blue}});
    EXPECT_EQ(stream->stopCapture(), std::nullopt);
    EXPECT_EQ(m_stops.calls(), 0);
}

TEST_F(X11CaptureStreamTest, CursorIsDrawnOnlyWhenShown) {
    for (bool shows : {true, false}) {
        SCOPED_TRACE(shows ? "cursor shown" : "cursor hidden");
        // A collector for each round, so that the round with the cursor hidden cannot pick up a
        // frame from the round that showed it. It is declared before the stream and so outlives
        // it.
        SampleCollector samples;
        StreamConfiguration config = configuration(int(m_display.frame.width()), int(m_display.frame.height()));
        config.showsCursor = shows;
        auto stream = m_service.makeStream(excludingThisProcess(), config, &m_stops);
        ASSERT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &m_queue), std::nullopt);
        ASSERT_EQ(stream->startCapture(), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return samples.lastCompleteFrame() != nullptr; }));
        SampleBufferRef frame = samples.lastCompleteFrame();
        int drawn = 0; // nothing but the background is there apart from the pointer
        // Scans the 40 by 40 square from (1680,880) to (1719,919). The pointer's image may extend
        // to any side of its position, and its shape depends on the cursor theme, hence a count of
        // non-black pixels instead of an exact picture.
        for (int y = kPointer.y() - 20; y < kPointer.y() + 20; ++y)
            for (int x = kPointer.x() - 20; x < kPointer.x() + 20; ++x)
                drawn += near(SampleCollector::pixel(*frame, x, y), Pixel{0, 0, 0}) ? 0 : 1;
        if (shows)
            EXPECT_GT(drawn, 10);
        else
            EXPECT_EQ(drawn, 0);
        stream->stopCapture();
    }
}

// A shaped window's pixmap covers its whole rectangle; only the shape may show.
TEST_F(X11CaptureStreamTest, ShapedWindowsShowOnlyTheirShape) {
    // Placed away from the suite's windows and the pointer, so whatever the mask cuts away must
    // show black background.
    ColourWindow round(QRect(1300, 650, 200, 200), QColor(255, 255, 0));
    round.show();
    ASSERT_TRUE(waitFor([&] { return round.windowHandle()->isExposed(); }));
    // Nothing is excluded here because the round window belongs to this process and
    // excludingThisProcess() would remove it.
    auto stream = start(ContentFilter(m_display), configuration(int(m_display.frame.width()), int(m_display.frame.height())));
    const Pixel yellow{255, 255, 0}, black{0, 0, 0};
    // Seeing yellow in the corner first proves that the window was captured unshaped; the black
    // expected there later can then only come from the mask.
    expectProbes({{"the unshaped window's corner", {1305, 655}, yellow}, {"its centre", {1400, 750}, yellow}});
    round.setMask(QRegion(QRect(0, 0, 200, 200), QRegion::Ellipse)); // shaped while mapped
    QGuiApplication::sync(); // Qt keeps the request in its buffer until something flushes it
    // The ellipse has its centre at (100,100) in the window and a radius of 100. The corner probe
    // is at (5,5), about 134 from the centre and so outside; the edge probe at (100,5) is 95 away
    // and so inside.
    expectProbes({{"outside the shape", {1305, 655}, black},
                  {"inside the shape", {1400, 750}, yellow},
                  {"just inside the shape's edge", {1400, 655}, yellow}});
    stream->stopCapture();
}

TEST_F(X11CaptureStreamTest, FramesHaveTheConfiguredSizeScaledServerSide) {
    const Pixel blue{0, 0, 255}, black{0, 0, 0};
    // Covers several scales, and 640x480 has a different aspect ratio from the rest, so mixing up
    // the horizontal and vertical scale would show.
    const QSize sizes[] = {{1920, 1080}, {1280, 720}, {960, 540}, {640, 480}, {2560, 1440}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(size.width()).arg(size.height()).toStdString());
        SampleCollector samples;
        auto stream = m_service.makeStream(excludingThisProcess(), configuration(size.width(), size.height()), &m_stops);
        ASSERT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &m_queue), std::nullopt);
        ASSERT_EQ(stream->startCapture(), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return samples.lastCompleteFrame() != nullptr; }));
        SampleBufferRef frame = samples.lastCompleteFrame();
        const VideoFormat* format = frame->videoFormat();
        ASSERT_NE(format, nullptr);
        EXPECT_EQ(format->pixelFormat, kPixelFormatBGRA);
        EXPECT_EQ(format->width, size.width());
        EXPECT_EQ(format->height, size.height());
        EXPECT_EQ(format->bytesPerRow, size.width() * 4);
        // A lower bound, since the buffer may be larger than the picture: 640x480 needs at least
        // 640 * 480 * 4 = 1228800 bytes.
        EXPECT_GE(frame->payload()->planes().front().size, size_t(size.width()) * size.height() * 4);
        // Each axis has its own scale. On a 1920x1080 display, a 640x480 frame has sx = 1/3 and sy
        // = 4/9, so display point (200,150) is read at (66,66).
        const double sx = size.width() / m_display.frame.width(), sy = size.height() / m_display.frame.height();
        // Points well inside an area, so that filtering at edges does not matter.
        EXPECT_TRUE(near(SampleCollector::pixel(*frame, int(200 * sx), int(150 * sy)), blue));
        EXPECT_TRUE(near(SampleCollector::pixel(*frame, int(1200 * sx), int(700 * sy)), black));
        EXPECT_TRUE(near(SampleCollector::pixel(*frame, int(650 * sx), int(250 * sy)), black)) << "excluded window";
        stream->stopCapture();
    }
}

TEST_F(X11CaptureStreamTest, FrameStatusIsCompleteAfterAChangeAndIdleOtherwise) {
    auto stream = start(excludingThisProcess(), configuration(int(m_display.frame.width()), int(m_display.frame.height())));
    // True when the last n frames were all idle. The size check has to come first, as end() - n
    // would otherwise point before the start of the vector.
    auto tailIsIdle = [&](size_t n) {
        const std::vector<int64_t> statuses = m_samples.frameStatuses();
        return statuses.size() >= n && std::all_of(statuses.end() - n, statuses.end(), [](int64_t s) {
                   return s == static_cast<int64_t>(FrameStatus::Idle);
               });
    };
    ASSERT_TRUE(waitFor([&] { return tailIsIdle(5); })) << "a still screen gives idle frames";
    EXPECT_EQ(m_samples.frameStatuses().front(), static_cast<int64_t>(FrameStatus::Complete)) << "the first frame";

    struct Change {
        const char* what;
        std::function<void()> make;
        bool visible;
    };
    // Green is given the colour it already has, so a repaint must count as a change even where the
    // pixels stay the same. The last entry changes red, which the filter excludes.
    const std::vector<Change> changes{
        {"another process repaints its window", [] { ASSERT_TRUE(s_painter->repaint(0xffff00)); }, true},
        {"the included window repaints", [] { s_green->setColour(QColor(0, 255, 0, 128)); }, true},
        {"the pointer moves", [] { QCursor::setPos(kPointer + QPoint(5, 5)); }, true},
        {"the excluded window repaints", [] { s_red->setColour(QColor(250, 0, 0)); }, false},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        // Lets frames caused by the previous change run out first; a late one would otherwise be
        // counted as the effect of this change.
        ASSERT_TRUE(waitFor([&] { return tailIsIdle(3); }));
        const int before = m_samples.frames(FrameStatus::Complete);
        const size_t framesBefore = m_samples.frameStatuses().size();
        change.make();
        QGuiApplication::sync(); // the server has the change before frames are counted
        if (change.visible) {
            EXPECT_TRUE(waitFor([&] { return m_samples.frames(FrameStatus::Complete) > before; }));
        } else {
            // Absence can only be judged after some time, so ten more frames of any status must
            // arrive before the count of complete ones is compared.
            ASSERT_TRUE(waitFor([&] { return m_samples.frameStatuses().size() >= framesBefore + 10; }));
            EXPECT_EQ(m_samples.frames(FrameStatus::Complete), before) << "a change nobody sees makes no frame complete";
        }
    }
    SampleBufferRef frame = m_samples.lastCompleteFrame();
    EXPECT_TRUE(near(SampleCollector::pixel(*frame, 150, 150), Pixel{255, 255, 0})) << "the complete frame shows the change";
    // The painter and the pointer are shared with the other tests, which expect blue and kPointer.
    s_painter->repaint(kBlue);
    QCursor::setPos(kPointer);
    stream->stopCapture();
}

TEST_F(X11CaptureStreamTest, FramesAreStampedOnTheHostClockWithTheFrameInterval) {
    // Taken before the stream exists, and its counterpart after the stop, so the two readings must
    // enclose every stamp.
    const int64_t before = HostClock::nowNanoseconds();
    StreamConfiguration config = configuration(640, 360);
    config.minimumFrameInterval = MediaTime::make(1, 30);
    auto stream = start(excludingThisProcess(), config);
    ASSERT_TRUE(waitFor([&] { return m_samples.frameStatuses().size() >= 10; }));
    ASSERT_EQ(stream->stopCapture(), std::nullopt);
    const int64_t after = HostClock::nowNanoseconds();
    const std::vector<int64_t> pts = m_samples.framePts();
    EXPECT_GE(pts.front(), before);
    EXPECT_LE(pts.back(), after);
    // is_sorted accepts equal neighbours and adjacent_find rejects them: 5, 5, 8 passes the first
    // check and fails the second.
    EXPECT_TRUE(std::is_sorted(pts.begin(), pts.end()) && std::adjacent_find(pts.begin(), pts.end()) == pts.end())
        << "stamps strictly increase";
    SampleBufferRef frame = m_samples.lastCompleteFrame();
    ASSERT_EQ(frame->timingEntryCount(), 1);
    EXPECT_EQ(frame->timingInfo().front().duration, MediaTime::make(1, 30));
    EXPECT_FALSE(frame->timingInfo().front().decodeTimeStamp.isValid());
}

TEST_F(X11CaptureStreamTest, FramesBeyondTheQueueDepthAreDroppedAtTheSource) {
    StreamConfiguration config = configuration(640, 360);
    config.queueDepth = 3;
    auto stream = start(excludingThisProcess(), config);
    auto* x11 = dynamic_cast<X11CaptureStream*>(stream.get());
    ASSERT_NE(x11, nullptr);
    // Makes sure that frames are flowing before the queue is blocked.
    ASSERT_TRUE(waitFor([&] { return m_samples.frameStatuses().size() >= 2; }));

    // Hold the output queue: nothing is consumed meanwhile.
    std::mutex mutex;
    std::condition_variable released;
    bool release = false;
    // Delivery runs on this serial queue, so a block that waits here holds back everything queued
    // after it. The block refers to the local mutex, condition variable and flag, which must exist
    // until it has finished.
    m_queue.async([&] {
        std::unique_lock lock(mutex);
        released.wait(lock, [&] { return release; });
    });
    m_queue.async([] {}); // queued behind the hold: the hold has begun once the counts below are taken
    const X11CaptureStream::Statistics atHold = x11->statistics();
    // Five further drops show that the stream has reached its limit and is still capturing, so the
    // counts below are taken with the bound in force.
    ASSERT_TRUE(waitFor([&] { return x11->statistics().droppedFrames >= atHold.droppedFrames + 5; }));
    const X11CaptureStream::Statistics held = x11->statistics();
    // Complete and idle frames both take a place in the queue, so both are counted. With 6 at the
    // start of the hold and 9 at the end, 3 were queued, just within the depth of 3.
    const int64_t queuedWhileHeld =
        (held.completeFrames + held.idleFrames) - (atHold.completeFrames + atHold.idleFrames);
    EXPECT_LE(queuedWhileHeld, config.queueDepth);
    EXPECT_LE(held.poolSegments, config.queueDepth + 4) << "the frame pool stays bounded";
    {
        // Changing the flag under the mutex means that the waiting block cannot miss the
        // notification between testing the flag and going to sleep.
        std::lock_guard lock(mutex);
        release = true;
    }
    released.notify_all();
    // At most three frames were held back, so more than three further deliveries must include a
    // frame captured after the release.
    const size_t delivered = m_samples.frameStatuses().size();
    EXPECT_TRUE(waitFor([&] { return m_samples.frameStatuses().size() > delivered + 3; })) << "frames flow again";
    stream->stopCapture();
}

TEST_F(X11CaptureStreamTest, NothingIsDeliveredAfterStopCaptureReturns) {
    auto stream = start(excludingThisProcess(), configuration(640, 360));
    ASSERT_TRUE(waitFor([&] { return m_samples.frameStatuses().size() >= 3; }));
    ASSERT_EQ(stream->stopCapture(), std::nullopt);
    const size_t delivered = m_samples.frameStatuses().size();
    // The queue is serial, so this empty block returns only after everything queued before it has
    // run. A delivery still pending at the stop would therefore appear in the count below.
    m_queue.sync([] {});
    EXPECT_EQ(m_samples.frameStatuses().size(), delivered);
    EXPECT_EQ(stream->stopCapture(), std::nullopt) << "a second stop";
    // startCapture() returns an optional error, so having a value means that the start was
    // refused.
    EXPECT_TRUE(stream->startCapture().has_value()) << "a stopped stream does not start again";
    EXPECT_EQ(m_stops.calls(), 0) << "a requested stop is not an unexpected one";

    // This stream never gets an output or a start; stopping it must still succeed.
    auto never = m_service.makeStream(excludingThisProcess(), configuration(640, 360), &m_stops);
    EXPECT_EQ(never->stopCapture(), std::nullopt) << "stop before start";
}

} // namespace
