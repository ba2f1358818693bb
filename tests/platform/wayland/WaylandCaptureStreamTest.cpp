// The Wayland capture stream with the fake portal in front of a synthetic PipeWire node: the
// whole route but the compositor.

#include "platform/wayland/WaylandCaptureStream.h"
#include "platform/base/SerialQueue.h"
#include "platform/media/HostClock.h"
#include "platform/permissions/FakePermissionService.h"
#include "platform/wayland/ConsentedSessions.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"
#include "platform/wayland/WaylandCaptureService.h"
#include "platform/wayland/WaylandPermissionService.h"

#include "CaptureTestSupport.h"
#include "FakePortal.h"
#include "SyntheticVideoNode.h"
#include "WaitFor.h"

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

constexpr uint32_t kDisplay = 77;

// Runs a blocking call on another thread while the test thread polls for its end in waitFor.
// Calling startCapture or stopCapture directly would hold up the test thread, which the fake
// portal's replies depend on.
template <typename F> auto offThread(F&& f) {
    auto future = std::async(std::launch::async, std::forward<F>(f));
    waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s);
    return future.get();
}

// Everything a stream needs, around one synthetic monitor of 640 × 360 at the origin.
class WaylandStreamFixture : public ::testing::Test {
protected:
    // The portal hands out the node's id, so the node must be registered first; until then
    // nodeID() is 0 and there is nothing to target.
    void SetUp() override {
        ASSERT_TRUE(portal.running());
        ASSERT_TRUE(waitFor([&] { return node->nodeID() != 0; }));
        portal.setStream(node->nodeID(), 0, 0, 640, 360);
    }

    // Builds a stream that is not started yet. The output of 320 x 180 is half the monitor's size
    // in each direction, so a frame of the right size proves that it was scaled. The grace is how
    // long the stream waits for a first picture before it sends a black one.
    std::unique_ptr<WaylandCaptureStream> makeStream(std::chrono::milliseconds grace = 1000ms) {
        WaylandCaptureStream::Parts parts{client, tokens, [] { return displays(); }, audio, grace};
        StreamConfiguration config = configuration(320, 180);
        config.capturesAudio = true;
        return std::make_unique<WaylandCaptureStream>(parts, ContentFilter(displays().front()), config,
                                                      &stops);
    }

    // The same position and size that setStream reports, so the shared stream can be matched to
    // kDisplay and its token filed under that id.
    static std::vector<CaptureDisplay> displays() {
        return {CaptureDisplay{kDisplay, QRectF(0, 0, 640, 360), 1.0}};
    }

    // Swaps the node before a stream is made. The new node has a new id, so the portal must be
    // told again. The size passed on is fixed, so the configuration has to keep the default 640 x
    // 360.
    void resetNode(SyntheticVideoNode::Config config) {
        node = std::make_unique<SyntheticVideoNode>(config);
        ASSERT_TRUE(waitFor([&] { return node->nodeID() != 0; }));
        portal.setStream(node->nodeID(), 0, 0, 640, 360);
    }

    FakePortal portal;
    std::unique_ptr<SyntheticVideoNode> node =
        std::make_unique<SyntheticVideoNode>(SyntheticVideoNode::Config{});
    // Stands in for the saved settings. The token storage reads and writes it through this
    // fixture, so it is declared before tokens and outlives them.
    QJsonObject stored;
    std::shared_ptr<RestoreTokens> tokens = std::make_shared<RestoreTokens>(
        RestoreTokens::Storage{[this] { return stored; }, [this](const QJsonObject& o) { stored = o; }});
    std::shared_ptr<ScreenCastClient> client = std::make_shared<ScreenCastClient>();
    std::shared_ptr<FakeAudioSourceFactory> audio = std::make_shared<FakeAudioSourceFactory>();
    SerialQueue queue{"test.capture"};
    SampleCollector samples;
    StopCollector stops;
};

// Covers a whole take and then a second one from the kept token. addStreamOutput and startCapture
// return an optional error, so ASSERT_FALSE means that they succeeded.
TEST_F(WaylandStreamFixture, RecordsTheSharedMonitorAtTheConfiguredSizeAndKeepsItsToken) {
    auto stream = makeStream();
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Audio, &queue));
    // Taken before the start so that the first timestamp can be checked against it, which works
    // only if frames are stamped on the host clock.
    const int64_t before = HostClock::nowNanoseconds();
    const std::optional<Error> started = offThread([&] { return stream->startCapture(); });
    ASSERT_FALSE(started) << started->message.toStdString();
    EXPECT_EQ(portal.dialogCount(), 1u);
    ASSERT_TRUE(tokens->token(kDisplay).has_value()) << "the new grant's token is kept under its display";

    // Twenty frames are about a third of a second at 60 a second, enough to check the order of the
    // timestamps below.
    ASSERT_TRUE(waitFor([&] {
        return samples.frames(FrameStatus::Complete) >= 20 && samples.count(StreamOutputType::Audio) > 0;
    }));
    const SampleBufferRef frame = samples.lastCompleteFrame();
    ASSERT_TRUE(frame && frame->videoFormat());
    EXPECT_EQ(frame->videoFormat()->width, 320);
    EXPECT_EQ(frame->videoFormat()->height, 180);
    const std::vector<int64_t> pts = samples.framePts();
    EXPECT_GE(pts.front(), before);
    // Strictly greater: two frames with the same time would fail as well as one going backwards.
    for (size_t i = 1; i < pts.size(); ++i)
        EXPECT_GT(pts[i], pts[i - 1]);

    offThread([&] { return stream->stopCapture(); });
    // Counted as soon as stopCapture has returned. The wait for the session to close gives a late
    // frame time to arrive, and the count is then compared again.
    const int delivered = samples.count(StreamOutputType::Screen);
    EXPECT_TRUE(waitFor([&] { return portal.openSessions() == 0; }))
        << "the portal session ends with the capture";
    EXPECT_EQ(samples.count(StreamOutputType::Screen), delivered) << "nothing after stopCapture returned";
    EXPECT_EQ(stops.calls(), 0);

    // The next take restores the grant: no dialog.
    SampleCollector again;
    // Shares tokens, client and portal with the first stream, so the kept token is what it starts
    // from. The dialog count staying at 1 shows that the portal accepted it.
    auto second = makeStream();
    ASSERT_FALSE(second->addStreamOutput(&again, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(offThread([&] { return second->startCapture(); }));
    EXPECT_EQ(portal.dialogCount(), 1u);
    EXPECT_TRUE(waitFor([&] { return again.frames(FrameStatus::Complete) >= 1; }));
    offThread([&] { return second->stopCapture(); });
}

// The node connects but sends no picture, so the single complete frame has to be the stream's own
// placeholder.
TEST_F(WaylandStreamFixture, AStillScreenStartsTheTakeAtOnceAndKeepsTheAudioBeforeItsFirstFrame) {
    SyntheticVideoNode::Config still;
    still.still = true;
    resetNode(still);
    // A shorter grace than the default keeps the test quick, yet leaves time for several audio
    // buffers to arrive before the placeholder.
    auto stream = makeStream(400ms);
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Audio, &queue));
    // These two readings bracket startCapture. The black frame is sent only after the grace, so a
    // stamp taken at sending would fall outside them.
    const int64_t before = HostClock::nowNanoseconds();
    ASSERT_FALSE(offThread([&] { return stream->startCapture(); }));
    const int64_t after = HostClock::nowNanoseconds();
    ASSERT_TRUE(waitFor([&] {
        return samples.frames(FrameStatus::Complete) == 1 && samples.count(StreamOutputType::Audio) > 3;
    }));
    offThread([&] { return stream->stopCapture(); });

    // The black frame is stamped at the start of capture, and the audio that came while
    // waiting for it follows it, none lost.
    const int64_t first = samples.framePts().front();
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(stream->statistics().video.placeholderSent, true);
    // One buffer may be missing: the source can send it just as the capture stops.
    EXPECT_GE(samples.count(StreamOutputType::Audio), audio->system->buffersSent.load() - 1);
    EXPECT_EQ(samples.types().front(), StreamOutputType::Screen) << "audio waits for the first frame";
}

// The desktop's way of ending a share: the portal closes the session while frames flow. The stream
// reports this once, and a later stopCapture succeeds without a second report.
TEST_F(WaylandStreamFixture, SharingEndedFromTheDesktopStopsTheStreamOnce) {
    auto stream = makeStream();
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(offThread([&] { return stream->startCapture(); }));
    ASSERT_TRUE(waitFor([&] { return samples.frames(FrameStatus::Complete) >= 3; }));
    portal.closeAllSessions();
    ASSERT_TRUE(waitFor([&] { return stops.calls() == 1; }));
    EXPECT_TRUE(stops.error()->message.contains(QLatin1String("stopped from the desktop")));
    EXPECT_FALSE(offThread([&] { return stream->stopCapture(); }));
    EXPECT_EQ(stops.calls(), 1);
}

// Only the PipeWire node goes away; the test leaves the portal session open. The stop therefore
// has to come from losing the stream and not from a closed session.
TEST_F(WaylandStreamFixture, TheStreamGoingAwayStopsTheCapture) {
    auto stream = makeStream();
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(offThread([&] { return stream->startCapture(); }));
    ASSERT_TRUE(waitFor([&] { return samples.frames(FrameStatus::Complete) >= 3; }));
    node->destroy();
    ASSERT_TRUE(waitFor([&] { return stops.calls() == 1; }));
    EXPECT_TRUE(stops.error()->message.contains(QStringLiteral("screen")))
        << stops.error()->message.toStdString();
    offThread([&] { return stream->stopCapture(); });
}

// The fake portal never issued this token, so it falls back to the dialog, and response 1 is the
// portal's code for a cancelled request. The start must fail, remove the useless token and leave
// no session open.
TEST_F(WaylandStreamFixture, ATokenThePortalNoLongerKnowsIsDroppedWhenTheDialogIsCancelled) {
    tokens->put(kDisplay, QStringLiteral("forgotten"));
    portal.setDialogResponse(1);
    auto stream = makeStream();
    ASSERT_FALSE(stream->addStreamOutput(&samples, StreamOutputType::Screen, &queue));
    const std::optional<Error> error = offThread([&] { return stream->startCapture(); });
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->message.contains(QLatin1String("cancelled")));
    EXPECT_FALSE(tokens->token(kDisplay).has_value());
    EXPECT_EQ(portal.openSessions(), 0u);
}

// Two monitors, the first at the origin; the "user" shares the first in the portal's dialog
// whichever display Lumora asked for.
class TwoMonitorsFixture : public WaylandStreamFixture {
protected:
    static constexpr uint32_t kFirst = 11;
    static constexpr uint32_t kSecond = 22;

    void SetUp() override {
        WaylandStreamFixture::SetUp();
        permissions = std::make_unique<WaylandPermissionService>(
            WaylandPermissionService::Parts{std::make_unique<FakePermissionService>(), client, tokens,
                                            consented, [this] { return monitors; }});
    }

    struct Answer {
        std::optional<ScreenConsent> consent;
        std::optional<uint32_t> shared;
    };
    Answer askConsent(uint32_t display) {
        Answer answer;
        permissions->obtainScreenCaptureConsent(
            display, [&answer](ScreenConsent consent, const Error&, std::optional<uint32_t> shared) {
                answer = {consent, shared};
            });
        EXPECT_TRUE(waitFor([&] { return answer.consent.has_value(); }));
        return answer;
    }

    std::unique_ptr<WaylandCaptureStream> streamOf(uint32_t display) {
        WaylandCaptureStream::Parts parts{client,  tokens, [this] { return monitors; },
                                          nullptr, 1000ms, consented};
        const auto found = std::find_if(monitors.begin(), monitors.end(),
                                        [&](const CaptureDisplay& d) { return d.displayID == display; });
        return std::make_unique<WaylandCaptureStream>(parts, ContentFilter(*found), configuration(320, 180),
                                                      &stops);
    }

    std::optional<Error> start(WaylandCaptureStream& stream) {
        EXPECT_FALSE(stream.addStreamOutput(&samples, StreamOutputType::Screen, &queue));
        return offThread([&] { return stream.startCapture(); });
    }

    std::vector<CaptureDisplay> monitors{{kFirst, QRectF(0, 0, 640, 360), 1.0},
                                         {kSecond, QRectF(640, 0, 800, 600), 1.0}};
    std::shared_ptr<ConsentedSessions> consented = std::make_shared<ConsentedSessions>(client);
    std::unique_ptr<WaylandPermissionService> permissions;
};

TEST_F(TwoMonitorsFixture, TheMonitorSharedInTheDialogIsTheOneNamedKeptAndRecordedWithoutAskingAgain) {
    const Answer answer = askConsent(kSecond);
    EXPECT_EQ(answer.consent, ScreenConsent::granted);
    EXPECT_EQ(answer.shared, kFirst) << "the consent names the monitor shared, not the one asked for";
    EXPECT_TRUE(tokens->token(kFirst).has_value());
    EXPECT_FALSE(tokens->token(kSecond).has_value()) << "no token under a display it does not belong to";

    auto stream = streamOf(kFirst);
    const std::optional<Error> started = start(*stream);
    ASSERT_FALSE(started) << started->message.toStdString();
    EXPECT_EQ(portal.dialogCount(), 1u) << "the take uses the session just allowed";
    EXPECT_EQ(stream->statistics().sharedDisplay, kFirst);
    ASSERT_TRUE(waitFor([&] { return samples.frames(FrameStatus::Complete) >= 1; }));
    offThread([&] { return stream->stopCapture(); });
}

TEST_F(TwoMonitorsFixture, TwinsThePortalDoesNotTellApartAreRecordedAsSharedButNeverFiledUnderADisplay) {
    portal.setReportsPlace(false); // KDE: the size alone
    monitors[1].frame = QRectF(640, 0, 640, 360);
    const Answer answer = askConsent(kSecond);
    EXPECT_EQ(answer.consent, ScreenConsent::granted);
    EXPECT_FALSE(answer.shared.has_value()) << "unknown is said, not guessed";
    EXPECT_FALSE(tokens->token(kFirst).has_value());
    EXPECT_FALSE(tokens->token(kSecond).has_value());
    EXPECT_TRUE(permissions->screenCaptureGranted()) << "sharing was allowed once";

    auto stream = streamOf(kSecond);
    ASSERT_FALSE(start(*stream));
    EXPECT_EQ(portal.dialogCount(), 1u)
        << "the take that asked records what was shared, without a second dialog";
    EXPECT_FALSE(stream->statistics().sharedDisplay.has_value());
    offThread([&] { return stream->stopCapture(); });
}

TEST_F(TwoMonitorsFixture, ADialogDuringATakeThatSharesAnotherMonitorStopsItInsteadOfSqueezingThePicture) {
    tokens->put(kSecond, QStringLiteral("forgotten")); // the portal asks again
    auto stream = streamOf(kSecond);
    const std::optional<Error> refused = start(*stream);
    ASSERT_TRUE(refused);
    EXPECT_TRUE(refused->message.contains(QLatin1String("another monitor")))
        << refused->message.toStdString();
    EXPECT_EQ(samples.frames(FrameStatus::Complete), 0);
    EXPECT_FALSE(tokens->token(kSecond).has_value());
    EXPECT_TRUE(tokens->token(kFirst).has_value());
    tokens->drop(kFirst); // as if "remember" had been left unticked: the session alone is kept
    EXPECT_FALSE(permissions->screenCaptureNeedsConsent(kFirst)) << "a start there would ask again";
    EXPECT_TRUE(permissions->screenCaptureNeedsConsent(kSecond));

    // The choice the user made is kept: a take of the monitor shared starts without a dialog.
    SampleCollector first;
    auto again = streamOf(kFirst);
    ASSERT_FALSE(again->addStreamOutput(&first, StreamOutputType::Screen, &queue));
    ASSERT_FALSE(offThread([&] { return again->startCapture(); }));
    EXPECT_EQ(portal.dialogCount(), 1u);
    EXPECT_TRUE(waitFor([&] { return first.frames(FrameStatus::Complete) >= 1; }));
    offThread([&] { return again->stopCapture(); });
}

// Portal, tokens and audio are null because listing needs only the displays function. Window and
// application lists stay empty, so a caller has nothing to offer for exclusion.
TEST(WaylandCaptureService, ListsTheApplicationsDisplaysAndNothingItCouldLeaveOut) {
    WaylandCaptureService service({nullptr, nullptr,
                                   [] {
                                       return std::vector<CaptureDisplay>{{5, QRectF(0, 0, 800, 600), 2.0}};
                                   },
                                   nullptr});
    Result<ShareableContent> content = service.shareableContent(false, false);
    ASSERT_TRUE(content);
    ASSERT_EQ(content->displays.size(), 1u);
    EXPECT_EQ(content->displays[0].displayID, 5u);
    EXPECT_TRUE(content->windows.empty());
    EXPECT_TRUE(content->applications.empty());
}

} // namespace
