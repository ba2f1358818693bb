// What the capture service lists, how streams fail to start, end by themselves and carry audio.
#include "CaptureTestSupport.h"

#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/capture/X11Displays.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <xcb/randr.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <WaitFor.h>
#include <gtest/gtest.h>

#include <unistd.h>

namespace {

// The result points into `content`, so it is valid only while that listing lives. Null means not
// listed, which some tests expect.
const CaptureWindow* findWindow(const ShareableContent& content, uint32_t id) {
    for (const CaptureWindow& w : content.windows)
        if (w.windowID == id)
            return &w;
    return nullptr;
}

// The list runs from the bottom window to the top one, so comparing two indexes compares stacking.
// A missing window gives -1, which would read as below all others; compare windows known to be
// listed.
int indexOf(const ShareableContent& content, uint32_t id) {
    for (size_t i = 0; i < content.windows.size(); ++i)
        if (content.windows[i].windowID == id)
            return static_cast<int>(i);
    return -1;
}

// Returns the first match and so cannot reveal a duplicate entry; the test that needs one entry
// per process counts them itself.
const CaptureApplication* findApplication(const ShareableContent& content, pid_t pid) {
    for (const CaptureApplication& a : content.applications)
        if (a.processID == pid)
            return &a;
    return nullptr;
}

TEST(X11ShareableContent, ListsWindowsInStackingOrderWithTheirProcesses) {
    X11CaptureService service(nullptr);
    PainterProcess painter(QRect(50, 60, 200, 100), 0x00ff00);
    ASSERT_TRUE(painter.started());
    // The two rectangles overlap, and both windows belong to this process, so their order in the
    // list comes from stacking and not from their owner.
    ColourWindow lower(QRect(300, 300, 120, 80), Qt::red);
    ColourWindow upper(QRect(320, 320, 120, 80), Qt::blue);
    ColourWindow hidden(QRect(10, 10, 30, 30), Qt::gray);
    lower.show();
    upper.show();
    hidden.show();
    ASSERT_TRUE(waitFor([&] { return upper.windowHandle()->isExposed() && hidden.windowHandle()->isExposed(); }));
    // Shown first and hidden afterwards, so the window exists in the X server with a known place
    // but is not mapped. The sync makes sure the server has handled the hide before the listing is
    // taken.
    hidden.hide();
    QGuiApplication::sync();

    Result<ShareableContent> content = service.shareableContent(false, false);
    ASSERT_TRUE(content.ok()) << content.error().message.toStdString();

    struct Expected {
        const char* what;
        uint32_t id;
        pid_t pid;
        QRectF frame;
        bool onScreen;
    };
    const Expected expected[] = {
        {"another process's window", painter.window(), painter.pid(), QRectF(50, 60, 200, 100), true},
        {"this process's lower window", lower.id(), getpid(), QRectF(300, 300, 120, 80), true},
        {"this process's upper window", upper.id(), getpid(), QRectF(320, 320, 120, 80), true},
        {"this process's hidden window", hidden.id(), getpid(), QRectF(10, 10, 30, 30), false},
    };
    for (const Expected& e : expected) {
        SCOPED_TRACE(e.what);
        const CaptureWindow* window = findWindow(content.value(), e.id);
        ASSERT_NE(window, nullptr);
        EXPECT_EQ(window->owningProcessID, e.pid);
        EXPECT_EQ(window->frame, e.frame);
        EXPECT_EQ(window->onScreen, e.onScreen);
    }
    // Both windows were found in this listing by the loop above, so neither index is -1.
    EXPECT_LT(indexOf(content.value(), lower.id()), indexOf(content.value(), upper.id())) << "bottom first";
    // A listing is a snapshot: `content` keeps the old order, and the new one has to be asked for
    // after the raise has reached the server.
    lower.raise();
    QGuiApplication::sync();
    Result<ShareableContent> raised = service.shareableContent(false, false);
    ASSERT_TRUE(raised.ok());
    EXPECT_GT(indexOf(raised.value(), lower.id()), indexOf(raised.value(), upper.id())) << "raising reorders";

    const CaptureApplication* self = findApplication(content.value(), getpid());
    ASSERT_NE(self, nullptr);
    EXPECT_FALSE(self->name.isEmpty());
    const CaptureApplication* other = findApplication(content.value(), painter.pid());
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(other->name, QStringLiteral("capture-painter"));
    // This process owns three of the listed windows, which must collapse into a single
    // application.
    EXPECT_EQ(std::count_if(content.value().applications.begin(), content.value().applications.end(),
                            [](const CaptureApplication& a) { return a.processID == getpid(); }),
              1)
        << "one entry per process";

    // The second argument drops windows that are not on the screen. The hidden window was in the
    // earlier listing made with false, so its absence here comes from that argument.
    Result<ShareableContent> onScreen = service.shareableContent(false, true);
    ASSERT_TRUE(onScreen.ok());
    EXPECT_EQ(findWindow(onScreen.value(), hidden.id()), nullptr) << "on-screen windows only";
    EXPECT_NE(findWindow(onScreen.value(), upper.id()), nullptr);
}

// Under a reparenting window manager the root's child is the manager's frame; the application's
// window inside it (with WM_STATE) is what the application knows and what filters name.
TEST(X11ShareableContent, AFramedWindowIsKnownByItsClientAndFilteredWithItsFrame) {
    X11CaptureService service(nullptr);
    PainterProcess painter(QRect(400, 300, 200, 100), 0xff00ff, true);
    ASSERT_TRUE(painter.started());
    Result<ShareableContent> content = service.shareableContent(false, false);
    ASSERT_TRUE(content.ok());
    // painter.window() is the client inside the frame, so finding that id shows the listing looks
    // past the root's direct child.
    const CaptureWindow* window = findWindow(content.value(), painter.window());
    ASSERT_NE(window, nullptr) << "listed by its client window";
    EXPECT_EQ(window->owningProcessID, painter.pid());
    // The client was asked for at 200 x 100; the frame around it is 10 wider and 30 taller, and it
    // is the frame's size that is listed.
    EXPECT_EQ(window->frame, QRectF(400, 300, 210, 130)) << "the frame's rectangle";
    // One entry for the painter means that frame and client are not listed as two windows.
    EXPECT_EQ(std::count_if(content.value().windows.begin(), content.value().windows.end(),
                            [&](const CaptureWindow& w) { return w.owningProcessID == painter.pid(); }),
              1);

    struct Case {
        const char* what;
        bool excepted;
        SampleCollector::Pixel client;
        SampleCollector::Pixel frame;
    };
    // With the application excluded, both points show the black background. Naming the client as
    // an exception brings back its magenta and also the grey frame around it.
    const Case cases[] = {
        {"excluded with its frame", false, {0, 0, 0}, {0, 0, 0}},
        {"excepted by its client id", true, {255, 0, 255}, {128, 128, 128}},
    };
    const CaptureDisplay display = firstDisplay(service);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CaptureWindow> excepted;
        // The exception is the listed entry, whose id is the client's; the capture has to find the
        // frame from it.
        if (c.excepted)
            excepted.push_back(*window);
        SerialQueue queue("capture.test");
        SampleCollector samples;
        // The stream has the size of the display, so a pixel position in the frame is the same
        // position on the screen.
        auto stream = service.makeStream(
            ContentFilter(display, {CaptureApplication{painter.pid(), QString()}}, excepted),
            configuration(int(display.frame.width()), int(display.frame.height())), nullptr);
        ASSERT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue), std::nullopt);
        ASSERT_EQ(stream->startCapture(), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return samples.lastCompleteFrame() != nullptr; }));
        stream->stopCapture();
        SampleBufferRef frame = samples.lastCompleteFrame();
        // (500,375) lies well inside the client. (402,310) is 2 pixels from the left edge and 10
        // from the top of the rectangle at (400,300), where the frame shows.
        const SampleCollector::Pixel inClient = SampleCollector::pixel(*frame, 500, 375);
        const SampleCollector::Pixel onFrame = SampleCollector::pixel(*frame, 402, 310);
        EXPECT_EQ(std::tie(inClient.r, inClient.g, inClient.b), std::tie(c.client.r, c.client.g, c.client.b));
        EXPECT_EQ(std::tie(onFrame.r, onFrame.g, onFrame.b), std::tie(c.frame.r, c.frame.g, c.frame.b));
    }
}

TEST(X11ShareableContent, TheDisplayIsNamedAsTheScreenOfTheUiKit) {
    X11CaptureService service(nullptr);
    Result<ShareableContent> content = service.shareableContent(false, false);
    ASSERT_TRUE(content.ok());
    ASSERT_EQ(content.value().displays.size(), 1u);
    const CaptureDisplay& display = content.value().displays.front();
    // Zero is what the name lookup returns for an unknown output. Without this check, a failed
    // lookup and an unset id would compare as equal further down.
    EXPECT_NE(display.displayID, 0u) << "Xvfb has one RandR output";
    EXPECT_EQ(display.frame, QRectF(0, 0, 1920, 1080));
    EXPECT_EQ(display.pointPixelScale, 1.0);
    // Ties the two numberings together: a screen picked through Qt leads by its name to the
    // display the service captures.
    EXPECT_EQ(x11DisplayIdForOutputName(QGuiApplication::primaryScreen()->name()), display.displayID);
    EXPECT_EQ(x11DisplayIdForOutputName(QStringLiteral("no such output")), 0u);
}

TEST(X11CaptureStart, FailuresAreClearErrors) {
    struct Case {
        const char* what;
        const char* disabledExtension; // a private server without it; null: a display that does not exist
        QString message;
    };
    const Case cases[] = {
        {"no display", nullptr, QStringLiteral("Can't open the X display \"not-a-display\".")},
        {"no Composite", "Composite",
         QStringLiteral("The X display has no Composite extension, which screen capture needs.")},
        {"no MIT-SHM", "MIT-SHM", QStringLiteral("The X display has no MIT-SHM extension, which screen capture needs.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Declared before the service and the stream, so the private server is still there when
        // they are destroyed.
        std::unique_ptr<PrivateXServer> server;
        QString display = QStringLiteral("not-a-display");
        if (c.disabledExtension) {
            server = std::make_unique<PrivateXServer>(c.disabledExtension);
            ASSERT_TRUE(server->running());
            display = server->display();
        }
        X11CaptureService service(nullptr, display);
        // With no X server there is nothing to list, so the first case gets a display made by
        // hand. The other two take theirs from the private server.
        CaptureDisplay target;
        target.frame = QRectF(0, 0, 640, 480);
        if (c.disabledExtension)
            target = firstDisplay(service);
        SerialQueue queue("capture.test");
        SampleCollector samples;
        auto stream = service.makeStream(ContentFilter(target), configuration(640, 480), nullptr);
        // Adding an output succeeds even on a display that cannot be captured; the error is due
        // from startCapture.
        ASSERT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue), std::nullopt);
        std::optional<Error> error = stream->startCapture();
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, c.message);
        // Stopping a stream whose start failed is not an error, so callers can clean up the same
        // way in both cases.
        EXPECT_EQ(stream->stopCapture(), std::nullopt);
        // An empty block run through the serial queue returns after the work queued before it, so
        // a late sample would be in the count below.
        queue.sync([] {});
        EXPECT_EQ(samples.count(StreamOutputType::Screen), 0);
    }
}

// Adds (or deletes) a RandR monitor without outputs; its name atom is its display identifier.
// SetMonitor is sent by hand: libxcb's generated request gets the length of its list wrong.
uint32_t addMonitor(xcb_connection_t* c, xcb_window_t root, const char* name, bool remove) {
    // The 0 lets the server create the atom if the name is new. The same name gives the same atom
    // later, which is how the delete call finds the monitor that an earlier call added.
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, strlen(name), name), nullptr);
    const xcb_atom_t id = atom->atom;
    free(atom);
    if (remove) {
        // Checking the request waits for the server, so the monitor is gone on return. The result
        // is an error or null, and free accepts both.
        free(xcb_request_check(c, xcb_randr_delete_monitor_checked(c, root, id)));
        return id;
    }
    // Laid out as the bytes sent: 8 bytes up to the window, then 24 of monitor data, 32 in all.
    // The opcodes and the length stay zero because xcb_send_request fills them in.
    struct __attribute__((packed)) {
        uint8_t major, minor;
        uint16_t length;
        uint32_t window;
        xcb_randr_monitor_info_t monitor;
    } request{};
    static_assert(sizeof request == 32);
    request.window = root;
    // Fields not set here stay zero from the initialiser: the monitor sits at (0,0), and its
    // output count is 0, so no output list follows the structure.
    request.monitor.name = id;
    request.monitor.width = 320;
    request.monitor.height = 240;
    request.monitor.width_in_millimeters = 80;
    request.monitor.height_in_millimeters = 60;
    // xcb_send_request needs two spare entries in front of the vector it is given, which is why
    // the request goes into parts[2] and `parts + 2` is passed.
    iovec parts[4]{};
    parts[2].iov_base = &request;
    parts[2].iov_len = sizeof request;
    // The count of 2 covers parts[2] and the empty parts[3]. The final 1 marks a request without a
    // reply, so errors are fetched with xcb_request_check.
    xcb_protocol_request_t protocol{2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_void_cookie_t cookie{xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &protocol)};
    // Waits until the server has handled the request, so a listing made afterwards can include the
    // new monitor.
    free(xcb_request_check(c, cookie));
    return id;
}

TEST(X11CaptureUnexpectedStop, IsReportedOnceWithAClearError) {
    struct Case {
        const char* what;
        QString message;
    };
    const Case cases[] = {
        {"the X server dies", QStringLiteral("The X display closed while recording.")},
        {"the display is removed", QStringLiteral("The recorded display was disconnected.")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The expected message also selects the scenario, so a changed wording must keep
        // "disconnected" in the removal case and out of the other.
        const bool removeDisplay = c.message.contains(QStringLiteral("disconnected"));
        // Each case has a server of its own, since one kills it and the other changes its
        // monitors; the session's display is left alone.
        PrivateXServer server;
        ASSERT_TRUE(server.running());
        X11CaptureService service(nullptr, server.display());
        xcb_connection_t* control = xcb_connect(server.display().toLocal8Bit().constData(), nullptr);
        ASSERT_EQ(xcb_connection_has_error(control), 0);
        xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(control)).data->root;
        // The monitor requests belong to RandR 1.5, so this connection announces that version
        // before addMonitor uses it.
        free(xcb_randr_query_version_reply(control, xcb_randr_query_version(control, 1, 5), nullptr));

        CaptureDisplay target = firstDisplay(service);
        if (removeDisplay) {
            // Recording an added monitor lets the display vanish while the server and its
            // connections stay up, which separates this case from the dying server.
            const uint32_t id = addMonitor(control, root, "LUMORA-TEST", false);
            Result<ShareableContent> content = service.shareableContent(false, false);
            ASSERT_TRUE(content.ok());
            auto it = std::find_if(content.value().displays.begin(), content.value().displays.end(),
                                   [id](const CaptureDisplay& d) { return d.displayID == id; });
            ASSERT_NE(it, content.value().displays.end()) << "the added monitor is a display";
            // Copied out, because `content` ends with this block.
            target = *it;
            EXPECT_EQ(target.frame, QRectF(0, 0, 320, 240));
        }

        SerialQueue queue("capture.test");
        SampleCollector samples;
        StopCollector stops;
        auto stream = service.makeStream(ContentFilter(target), configuration(320, 240), &stops);
        ASSERT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue), std::nullopt);
        ASSERT_EQ(stream->startCapture(), std::nullopt);
        // Two samples show that the stream is really running, so what follows is an end during
        // capture and not a failed start.
        ASSERT_TRUE(waitFor([&] { return samples.count(StreamOutputType::Screen) >= 2; }));

        if (removeDisplay)
            addMonitor(control, root, "LUMORA-TEST", true);
        else
            server.kill();
        // The end is reported through the delegate at a time of the stream's choosing, so it has
        // to be waited for.
        ASSERT_TRUE(waitFor([&] { return stops.calls() > 0; }));
        ASSERT_TRUE(stops.error().has_value());
        EXPECT_EQ(stops.error()->message, c.message);

        // Samples queued before the end may still be on their way. They are let through first, so
        // that `delivered` is final and a higher count later means a delivery after the end.
        queue.sync([] {});
        const int delivered = samples.count(StreamOutputType::Screen);
        // The stream has already ended by itself; an explicit stop must still succeed and must not
        // cause a second report.
        EXPECT_EQ(stream->stopCapture(), std::nullopt);
        queue.sync([] {});
        EXPECT_EQ(samples.count(StreamOutputType::Screen), delivered) << "nothing after the end";
        EXPECT_EQ(stops.calls(), 1) << "reported once";
        // This connection belongs to the test and has to be released in both cases, also when its
        // server is dead.
        xcb_disconnect(control);
    }
}

class X11CaptureAudio : public ::testing::Test {
protected:
    // Takes the configuration by value, so switching on both audio kinds does not touch the
    // caller's copy. One collector serves all three outputs on one serial queue, which delivers
    // their samples one after another.
    std::unique_ptr<CaptureStream> makeStream(StreamConfiguration config = configuration(320, 180)) {
        config.capturesAudio = true;
        config.captureMicrophone = true;
        config.microphoneCaptureDeviceID = QStringLiteral("mic");
        auto stream = m_service->makeStream(ContentFilter(firstDisplay(*m_service)), config, &m_stops);
        for (StreamOutputType type : {StreamOutputType::Screen, StreamOutputType::Audio, StreamOutputType::Microphone})
            EXPECT_EQ(stream->addStreamOutput(&m_samples, type, &m_queue), std::nullopt);
        return stream;
    }

    // The controls remember errors and stop flags, so a second case needs new ones. The service
    // has to be replaced along with the factory, because it was built with the old one.
    void useFreshSources() {
        m_factory = std::make_shared<FakeAudioSourceFactory>();
        m_service = std::make_unique<X11CaptureService>(m_factory);
    }

    // Must stay above m_service, whose initialiser passes this factory on; members are initialised
    // in the order of declaration.
    std::shared_ptr<FakeAudioSourceFactory> m_factory = std::make_shared<FakeAudioSourceFactory>();
    std::unique_ptr<X11CaptureService> m_service = std::make_unique<X11CaptureService>(m_factory);
    SerialQueue m_queue{"capture.test"};
    SampleCollector m_samples;
    StopCollector m_stops;
};

TEST_F(X11CaptureAudio, SourcesAreForwardedToTheirOutputsOnTheQueue) {
    auto stream = makeStream();
    ASSERT_EQ(stream->startCapture(), std::nullopt);
    // The factory records what the service asked for. The fixture's makeStream sets neither rate
    // nor channels, but it does set the microphone id "mic".
    EXPECT_EQ(m_factory->requestedRate, 48000);
    EXPECT_EQ(m_factory->requestedChannels, 2);
    EXPECT_EQ(m_factory->requestedMicrophone, std::optional<QString>(QStringLiteral("mic")));
    // Several buffers of each audio kind and at least one screen sample show that all three run
    // side by side.
    ASSERT_TRUE(waitFor([&] {
        return m_samples.count(StreamOutputType::Audio) >= 3 && m_samples.count(StreamOutputType::Microphone) >= 3 &&
               m_samples.count(StreamOutputType::Screen) >= 1;
    }));
    // The channel counts tell the sources apart: 2 for system audio and 1 for the microphone, so
    // swapped outputs would show here.
    EXPECT_EQ(m_samples.lastAudio(StreamOutputType::Audio)->audioFormat()->channelsPerFrame, 2u);
    EXPECT_EQ(m_samples.lastAudio(StreamOutputType::Microphone)->audioFormat()->channelsPerFrame, 1u);
    ASSERT_EQ(stream->stopCapture(), std::nullopt);
    EXPECT_TRUE(m_factory->system->stopped);
    EXPECT_TRUE(m_factory->microphone->stopped);
    // Counted before the queue is drained, unlike in the test of unexpected stops: when
    // stopCapture returns, no audio sample may be left waiting. One still queued would raise the
    // count after the sync.
    const int audio = m_samples.count(StreamOutputType::Audio);
    m_queue.sync([] {});
    EXPECT_EQ(m_samples.count(StreamOutputType::Audio), audio);
    EXPECT_EQ(m_stops.calls(), 0);
}

TEST_F(X11CaptureAudio, ASourceThatCannotStartFailsTheStartAndStopsTheOthers) {
    const Error refused = Error::lumora(QStringLiteral("No such microphone."));
    struct Case {
        const char* what;
        bool systemFails;
    };
    // The two cases refuse one source each, and the same error object must come back from
    // startCapture unchanged.
    for (const Case& c : {Case{"system audio", true}, Case{"microphone", false}}) {
        SCOPED_TRACE(c.what);
        useFreshSources();
        (c.systemFails ? m_factory->system : m_factory->microphone)->startError = refused;
        auto stream = makeStream();
        EXPECT_EQ(stream->startCapture(), std::optional<Error>(refused));
        // Checked for the microphone case alone: there, system audio is the source that was
        // already running when the start failed.
        if (!c.systemFails) {
            EXPECT_TRUE(m_factory->system->stopped) << "the source that had started is stopped again";
        }
        EXPECT_EQ(stream->stopCapture(), std::nullopt);
        m_queue.sync([] {});
        // The collectors are shared by both cases, so zero has to hold across them. A failed start
        // delivers no picture, and its error goes to the caller of startCapture, not to the
        // delegate.
        EXPECT_EQ(m_samples.count(StreamOutputType::Screen), 0);
        EXPECT_EQ(m_stops.calls(), 0);
    }
}

TEST_F(X11CaptureAudio, ASourceThatEndsEndsTheStreamWithItsError) {
    auto stream = makeStream();
    ASSERT_EQ(stream->startCapture(), std::nullopt);
    ASSERT_TRUE(waitFor([&] { return m_samples.count(StreamOutputType::Microphone) >= 2; }));
    const Error gone = Error::lumora(QStringLiteral("The sound server went away."));
    {
        // The source's own thread reads failWith, so it is set under the mutex. The block releases
        // the lock before the notification, so the woken thread can take it at once.
        std::lock_guard lock(m_factory->microphone->mutex);
        m_factory->microphone->failWith = gone;
    }
    // Wakes the source's thread to look at failWith and report the error.
    m_factory->microphone->wake.notify_all();
    ASSERT_TRUE(waitFor([&] { return m_stops.calls() > 0; }));
    // The delegate receives the source's own error, not a general message about the stream.
    EXPECT_EQ(m_stops.error(), std::optional<Error>(gone));
    EXPECT_TRUE(m_factory->system->stopped) << "the other source is stopped with the stream";
    // Drained before counting, so the samples sent before the end are all included and the counts
    // may not grow after the explicit stop.
    m_queue.sync([] {});
    const int screen = m_samples.count(StreamOutputType::Screen);
    const int audio = m_samples.count(StreamOutputType::Audio);
    EXPECT_EQ(stream->stopCapture(), std::nullopt);
    m_queue.sync([] {});
    EXPECT_EQ(m_samples.count(StreamOutputType::Screen), screen);
    EXPECT_EQ(m_samples.count(StreamOutputType::Audio), audio);
    // Neither stopping the other source nor the later stopCapture may add a second report.
    EXPECT_EQ(m_stops.calls(), 1);
}

TEST(X11CaptureAudioless, AudioOutputsNeedAnAudioSourceFactory) {
    // The null factory means there is nothing to make audio sources from, so audio outputs are
    // refused when they are added and not at the start.
    X11CaptureService service(nullptr);
    SerialQueue queue("capture.test");
    SampleCollector samples;
    auto stream = service.makeStream(ContentFilter(firstDisplay(service)), configuration(320, 180), nullptr);
    for (StreamOutputType type : {StreamOutputType::Audio, StreamOutputType::Microphone}) {
        std::optional<Error> error = stream->addStreamOutput(&samples, type, &queue);
        ASSERT_TRUE(error.has_value());
        // Any text will do here; the wording is not part of what this test fixes.
        EXPECT_FALSE(error->message.isEmpty());
    }
    // A refused audio output leaves the stream usable: the same stream still accepts a screen
    // output.
    EXPECT_EQ(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue), std::nullopt);
}

} // namespace
