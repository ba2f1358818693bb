/*
 * Puts requests to a CameraSession that owns a TestPatternCamera, then compares the camera's log
 * of calls and the answers with the expected lists. Requests are queued without waiting, so a test
 * calls settle() before it looks at the outcomes: it drains the session's queue and then waits for
 * the answers to come back to the test's thread. The log is filled from the queue's thread and is
 * read here once that queue has been drained. Two tests use CameraFrameRelay without a session, to
 * show how it limits and drops frames posted to the main thread.
 */
#include "platform/camera/CameraFrameRelay.h"
#include "platform/camera/CameraSession.h"
#include "platform/camera/TestPatternCamera.h"

#include "WaitFor.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

const CameraDevice kBuiltIn = TestPatternCamera::builtInCamera();
const CameraDevice kExternal{QStringLiteral("test-pattern:usb"), QStringLiteral("USB Camera"), false, {}};

// A session on a test-pattern camera, and the outcomes of its starts as they come back.
struct SessionFixture {
    // The session takes ownership of the camera. The raw pointer kept here scripts the camera and
    // reads its log, and is valid as long as the session holds it.
    explicit SessionFixture(QList<CameraDevice> devices = {kBuiltIn, kExternal}) {
        auto backend = std::make_unique<TestPatternCamera>(std::move(devices), QSize(64, 48));
        camera = backend.get();
        session = std::make_unique<CameraSession>(std::move(backend));
    }

    void start(const std::optional<QString>& id) {
        // Counts the answers settle() has to wait for. stop() gives no answer, so it is not
        // counted.
        ++requested;
        // The id is resolved now, on the calling thread, against the devices present at this
        // moment; the start itself runs later on the queue. The callback holds this fixture's
        // address, so the fixture must still exist when the answer arrives.
        session->start(session->resolve(id), [this](CameraOutcome outcome) { outcomes.push_back(outcome); });
    }
    // Waits until every queued request has run and every answer is back on this thread.
    void settle() {
        // The queue runs its blocks in order, so once this empty one has run the earlier requests
        // have too. Their answers may still be on the way to this thread, hence the second wait.
        session->queue().sync([] {});
        ASSERT_TRUE(waitFor([&] { return int(outcomes.size()) == requested; }));
    }

    TestPatternCamera* camera = nullptr;
    std::unique_ptr<CameraSession> session;
    std::vector<CameraOutcome> outcomes;
    // A test that calls session->start() itself must raise this too, or settle() compares against
    // the wrong number.
    int requested = 0;
};

struct OrderCase {
    const char* name;
    // "show <id>" (id "-" for none) or "hide", made one after another without waiting.
    std::vector<std::string> requests;
    // The camera's expected log. An empty list means that the camera must not be touched.
    QStringList calls;
};

class SessionOrderTest : public ::testing::TestWithParam<OrderCase> {};

TEST_P(SessionOrderTest, RunsRequestsInTheOrderMade) {
    SessionFixture f;
    for (const std::string& request : GetParam().requests) {
        if (request == "hide") {
            f.session->stop();
        } else {
            // "show " is five characters long, so "show test-pattern:0" gives "test-pattern:0",
            // and "show -" gives "-", which becomes no id.
            const QString id = QString::fromStdString(request.substr(5));
            f.start(id == QLatin1String("-") ? std::nullopt : std::optional<QString>(id));
        }
    }
    f.settle();
    EXPECT_EQ(f.camera->calls(), GetParam().calls);
    // Every session call came from the one camera queue, never from this thread.
    const std::set<std::thread::id> threads = f.camera->callThreads();
    // With no calls there is no calling thread to record, as when a hide comes before any show.
    EXPECT_EQ(threads.size(), GetParam().calls.isEmpty() ? 0u : 1u);
    EXPECT_FALSE(threads.count(std::this_thread::get_id()));
}

// The log shows what the session skips: a second show of the same camera adds nothing, a show
// after a hide adds "start" without a new "attach", and a change of camera swaps the input without
// another "start". The names become part of the test names, so they may hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sequences, SessionOrderTest,
    ::testing::Values(
        OrderCase{"ShowThenHideStopsAfterStarting", {"show test-pattern:0", "hide"}, {"attach test-pattern:0", "start", "stop"}},
        OrderCase{"SameCameraTwiceIsNotReconfigured",
                  {"show test-pattern:0", "show test-pattern:0"},
                  {"attach test-pattern:0", "start"}},
        OrderCase{"ShowHideShowOnlyRestarts",
                  {"show test-pattern:0", "hide", "show test-pattern:0", "hide"},
                  {"attach test-pattern:0", "start", "stop", "start", "stop"}},
        OrderCase{"AnotherCameraReplacesTheInput",
                  {"show test-pattern:0", "show test-pattern:usb"},
                  {"attach test-pattern:0", "start", "detach", "attach test-pattern:usb"}},
        OrderCase{"UnpluggedIdFallsBackToTheBuiltInCamera", {"show gone-camera"}, {"attach test-pattern:0", "start"}},
        OrderCase{"NoIdUsesTheBuiltInCamera", {"show -", "hide", "hide"}, {"attach test-pattern:0", "start", "stop"}},
        OrderCase{"HideBeforeAnyShowDoesNothing", {"hide"}, {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The second start changes the input of a session that is already running, and is still answered
// with running.
TEST(CameraSessionTest, OutcomesComeBackInOrder) {
    SessionFixture f;
    f.start(kBuiltIn.id);
    f.start(kExternal.id);
    f.settle();
    EXPECT_EQ(f.outcomes, (std::vector<CameraOutcome>{CameraOutcome::running, CameraOutcome::running}));
}

TEST(CameraSessionTest, AccessDeniedTouchesNoCamera) {
    SessionFixture f;
    f.camera->setAccessGranted(false);
    f.start(kBuiltIn.id);
    f.settle();
    EXPECT_EQ(f.outcomes, std::vector<CameraOutcome>{CameraOutcome::accessDenied});
    EXPECT_TRUE(f.camera->calls().isEmpty());
}

// With an empty device list there is no built-in camera to fall back to, so even a given id
// resolves to nothing. Each start still gets its answer.
TEST(CameraSessionTest, NoCameraAtAll) {
    SessionFixture f(QList<CameraDevice>{});
    EXPECT_EQ(f.session->resolve(QStringLiteral("anything")), std::nullopt);
    f.start(std::nullopt);
    f.start(QStringLiteral("anything"));
    f.settle();
    EXPECT_EQ(f.outcomes, (std::vector<CameraOutcome>{CameraOutcome::noCamera, CameraOutcome::noCamera}));
    EXPECT_TRUE(f.camera->calls().isEmpty());
}

TEST(CameraSessionTest, ACameraThatFailsToOpenIsTriedAgainNextTime) {
    SessionFixture f;
    f.camera->setUnopenable(kExternal.id);
    f.start(kBuiltIn.id);
    f.start(kExternal.id); // the built-in camera is removed first, the USB one does not open
    f.start(kExternal.id); // not remembered, so tried again
    f.start(kBuiltIn.id);
    f.settle();
    EXPECT_EQ(f.outcomes, (std::vector<CameraOutcome>{CameraOutcome::running, CameraOutcome::openFailed,
                                                     CameraOutcome::openFailed, CameraOutcome::running}));
    // The second start detaches the built-in camera before the USB one fails. The third has
    // nothing to detach and goes straight to "attach". The last attaches the built-in camera
    // without a "start", because the session was not stopped in between.
    EXPECT_EQ(f.camera->calls(), (QStringList{"attach test-pattern:0", "start", "detach", "attach test-pattern:usb",
                                              "attach test-pattern:usb", "attach test-pattern:0"}));
}

TEST(CameraSessionTest, ACameraUnpluggedAfterDiscoveryFailsAndIsRetried) {
    SessionFixture f;
    // Resolved before the device list changes, so the start below is given a camera that is no
    // longer there.
    const std::optional<CameraDevice> listed = f.session->resolve(kExternal.id);
    ASSERT_EQ(listed, kExternal);
    f.camera->setDevices({kBuiltIn});
    f.session->start(listed, [&](CameraOutcome outcome) { f.outcomes.push_back(outcome); });
    // This start went past the fixture's own start(), so its answer is counted by hand.
    ++f.requested;
    f.start(kExternal.id); // resolves to the built-in camera now
    f.settle();
    EXPECT_EQ(f.outcomes, (std::vector<CameraOutcome>{CameraOutcome::openFailed, CameraOutcome::running}));
    // "start" follows the failed attach: the session runs without input, and the next request only
    // has to attach a camera to it.
    EXPECT_EQ(f.camera->calls(), (QStringList{"attach test-pattern:usb", "start", "attach test-pattern:0"}));
}

TEST(CameraSessionTest, FramesReachTheMainThreadWhileRunning) {
    SessionFixture f;
    std::vector<QImage> frames;
    bool onMainThread = true;
    f.session->setFrameHandler([&](const QImage& frame) {
        // Once false this stays false, so a single frame on another thread fails the test.
        onMainThread = onMainThread && QThread::currentThread() == QCoreApplication::instance()->thread();
        frames.push_back(frame);
    });
    f.start(kBuiltIn.id);
    ASSERT_TRUE(waitFor([&] { return frames.size() >= 3; }));
    EXPECT_TRUE(onMainThread);
    EXPECT_EQ(frames.front().size(), QSize(64, 48));
    EXPECT_EQ(frames.front(), TestPatternCamera::pattern(QSize(64, 48)));

    f.session->stop();
    // When this returns the stop has run on the camera queue, so the number of delivered frames
    // read below is final.
    f.session->queue().sync([] {});
    // Every frame delivered before the stop arrives, and none after it.
    const size_t delivered = size_t(f.camera->framesDelivered());
    EXPECT_TRUE(waitFor([&] { return frames.size() == delivered; }));
    // waitFor returns as soon as the counts match, so one more pass over the events is needed to
    // bring out a surplus frame.
    QCoreApplication::processEvents();
    EXPECT_EQ(frames.size(), delivered);
}

TEST(CameraFrameRelayTest, DeclinesFramesWhileTheMainThreadIsBehind) {
    auto relay = std::make_shared<CameraFrameRelay>();
    int handled = 0;
    relay->setHandler([&](const QImage&) { ++handled; });
    const QImage frame(8, 8, QImage::Format_RGB32);
    // The loop does not return to the event loop, so no posted frame is handled meanwhile and each
    // one keeps its place until the limit is reached.
    for (int i = 0; i < CameraFrameRelay::kFramesInFlight; ++i) {
        ASSERT_TRUE(relay->readyForFrame());
        relay->cameraFrame(frame);
    }
    EXPECT_FALSE(relay->readyForFrame());
    ASSERT_TRUE(waitFor([&] { return handled == CameraFrameRelay::kFramesInFlight; }));
    // Handling the frames has freed their places again.
    EXPECT_TRUE(relay->readyForFrame());
}

TEST(CameraFrameRelayTest, FramesPostedBeforeTheRelayIsGoneAreDropped) {
    auto relay = std::make_shared<CameraFrameRelay>();
    int handled = 0;
    relay->setHandler([&](const QImage&) { ++handled; });
    relay->cameraFrame(QImage(8, 8, QImage::Format_RGB32));
    // No events have been processed since the frame was posted, so it is still waiting when the
    // test lets go of the relay.
    relay.reset();
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, 0);
}

TEST(CameraSessionTest, DestroyingARunningSessionEndsItsFrames) {
    // Declared outside the block because the handler writes to it and the session is destroyed at
    // the block's end.
    int handled = 0;
    {
        auto session = std::make_unique<CameraSession>(
            std::make_unique<TestPatternCamera>(QList<CameraDevice>{kBuiltIn}, QSize(32, 24)));
        session->setFrameHandler([&](const QImage&) { ++handled; });
        session->start(kBuiltIn, {});
        ASSERT_TRUE(waitFor([&] { return handled > 0; }));
    }
    // Frames posted before the end are dropped, not handed to a gone handler.
    const int atEnd = handled;
    QCoreApplication::processEvents();
    EXPECT_EQ(handled, atEnd);
}

} // namespace
