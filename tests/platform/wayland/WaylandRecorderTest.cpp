// Takes through the recorder on the Wayland route into real files: the fake portal in front of a
// synthetic PipeWire node, FFmpeg writing the movie.

#include "capture/Recorder.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"
#include "platform/wayland/WaylandCaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "CaptureTestSupport.h"
#include "FakePortal.h"
#include "PrivateSessionBus.h"
#include "SyntheticVideoNode.h"
#include "WaitFor.h"

#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

namespace {

QJsonObject probe(const QString& file, const QStringList& extra) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", QStringList{"-v", "error", "-of", "json"} + extra + QStringList{file});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// The blue channel of a decoded frame's centre pixel at a time in the file: the synthetic
// node writes its frame number there.
int blueAt(const QString& file, double seconds) {
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1",
                            "-vf", "crop=2:2:iw/2:ih/2", "-f", "rawvideo", "-pix_fmt", "bgra", "-"});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return -1;
    const QByteArray pixels = ffmpeg.readAllStandardOutput();
    return pixels.size() >= 4 ? static_cast<uint8_t>(pixels[0]) : -1;
}

void recordFor(std::chrono::milliseconds duration) {
    QDeadlineTimer until(duration);
    waitFor([&] { return until.hasExpired(); }, duration + 1s);
}

class WaylandTake : public ::testing::Test {
protected:
    void startNode(SyntheticVideoNode::Config config) {
        node = std::make_unique<SyntheticVideoNode>(config);
        ASSERT_TRUE(waitFor([&] { return node->nodeID() != 0; }));
        portal.setStream(node->nodeID(), 0, 0, config.width, config.height);
    }

    Recorder::Services services(int width, int height) {
        WaylandCaptureService::Parts parts;
        parts.portal = client;
        parts.tokens = tokens;
        parts.displays = [width, height] {
            return std::vector<CaptureDisplay>{{9, QRectF(0, 0, width, height), 1.0}};
        };
        parts.audio = audio;
        parts.firstFrameGrace = 500ms;
        return Recorder::Services{std::make_shared<WaylandCaptureService>(std::move(parts)),
                                  std::make_shared<FfmpegMovieWriterFactory>(),
                                  std::make_shared<SystemRecorderClock>()};
    }

    // The recorder's blocking calls wait on its control queue; the test thread keeps Qt's loop
    // (the fake portal's process) running meanwhile.
    template <typename F> auto offThread(F&& f) {
        auto future = std::async(std::launch::async, std::forward<F>(f));
        waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 60s);
        return future.get();
    }

    QTemporaryDir dir;
    PrivateSessionBus bus; // the portal's, so that a test can take it away
    FakePortal portal{bus.address()};
    std::unique_ptr<SyntheticVideoNode> node;
    QJsonObject stored;
    std::shared_ptr<RestoreTokens> tokens = std::make_shared<RestoreTokens>(
        RestoreTokens::Storage{[this] { return stored; }, [this](const QJsonObject& o) { stored = o; }});
    std::shared_ptr<ScreenCastClient> client = std::make_shared<ScreenCastClient>(bus.address());
    std::shared_ptr<FakeAudioSourceFactory> audio = std::make_shared<FakeAudioSourceFactory>();
};

TEST_F(WaylandTake, MovingContentBecomesAnH264FileAtTheDerivedSizeShowingTheFrames) {
    ASSERT_TRUE(portal.running());
    SyntheticVideoNode::Config moving;
    moving.width = 960;
    moving.height = 600;
    moving.framesPerSecond = 30;
    startNode(moving);
    Recorder recorder(services(960, 600));
    RecordingOptions options;
    options.displayID = 9;
    options.quality = 0;
    const QString file = dir.filePath("take.mov");
    const std::optional<Error> started = offThread([&] { return recorder.startAndWait(options, file); });
    ASSERT_FALSE(started) << started->message.toStdString();
    recordFor(2500ms);
    const std::optional<QString> saved = offThread([&] { return recorder.stopAndWait(); });
    ASSERT_EQ(saved, file);

    const QJsonArray streams = probe(file, {"-show_streams"})["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    const QJsonObject video = streams[0].toObject();
    EXPECT_EQ(video["codec_name"].toString(), "h264");
    EXPECT_EQ(video["width"].toInt(), 960); // within 1920 × 1200: not scaled
    EXPECT_EQ(video["height"].toInt(), 600);
    const QJsonArray packets =
        probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"})["packets"].toArray();
    // A moving picture, not one frame held: how many of the node's frames the encoder keeps
    // depends on the machine (this is a sanitizer build), so only a floor far above one.
    EXPECT_GT(packets.size(), 10);
    // Later in the file, later frames of the node: its frame number moved on (30 a second).
    const int early = blueAt(file, 0.2);
    const int late = blueAt(file, 2.0);
    ASSERT_GE(early, 0);
    ASSERT_GE(late, 0);
    EXPECT_GE((late - early + 256) % 256, 10);
    // The grant's token is kept for the display the portal shared: the next take asks nothing.
    EXPECT_TRUE(tokens->token(9).has_value());
}

TEST_F(WaylandTake, AStillScreenStillMakesAFileWithItsAudioFromTheStart) {
    ASSERT_TRUE(portal.running());
    SyntheticVideoNode::Config still;
    still.still = true;
    startNode(still);
    Recorder recorder(services(640, 360));
    RecordingOptions options;
    options.displayID = 9;
    options.systemAudio = true;
    const QString file = dir.filePath("still.mov");
    ASSERT_FALSE(offThread([&] { return recorder.startAndWait(options, file); }));
    recordFor(2000ms);
    const double shown = recorder.elapsed();
    ASSERT_EQ(offThread([&] { return recorder.stopAndWait(); }), file);

    const QJsonObject info = probe(file, {"-show_streams", "-show_format"});
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 2);
    double audioDuration = 0;
    for (const QJsonValue& s : streams)
        if (s.toObject()["codec_type"] == "audio")
            audioDuration = s.toObject()["duration"].toString().toDouble();
    const double duration = info["format"].toObject()["duration"].toString().toDouble();
    EXPECT_NEAR(duration, shown, 0.25);
    // The audio of the half second before the black frame was held for it, not dropped.
    EXPECT_NEAR(audioDuration, duration, 0.1);
}

struct MidTakeLoss {
    const char* name;
    bool busDies; // false: only the portal's process does
    const char* messagePart;
};

class WaylandTakeLosses : public WaylandTake, public ::testing::WithParamInterface<MidTakeLoss> {};

// The desktop going away mid-take (its portal dies with it, or the bus under both): the
// recorder hears of it on the main thread, and stopping then keeps what was recorded as a
// finished file.
TEST_P(WaylandTakeLosses, EndTheTakeOnTheMainThreadAndKeepIt) {
    const MidTakeLoss& c = GetParam();
    ASSERT_TRUE(portal.running());
    SyntheticVideoNode::Config moving;
    moving.framesPerSecond = 30;
    startNode(moving);
    Recorder recorder(services(moving.width, moving.height));
    std::optional<Error> stopped;
    bool onMainThread = false;
    recorder.setCallbacks(
        [&](const Error& error) {
            stopped = error;
            onMainThread = QThread::currentThread() == QCoreApplication::instance()->thread();
        },
        nullptr);
    RecordingOptions options;
    options.displayID = 9;
    options.systemAudio = true;
    const QString file = dir.filePath("crashed.mov");
    ASSERT_FALSE(offThread([&] { return recorder.startAndWait(options, file); }));
    recordFor(1000ms);

    if (c.busDies)
        bus.kill(); // the PipeWire node keeps streaming: only the bus tells
    else
        portal.kill();
    ASSERT_TRUE(waitFor([&] { return stopped.has_value(); }));
    EXPECT_TRUE(onMainThread);
    EXPECT_TRUE(stopped->message.contains(QLatin1String(c.messagePart))) << stopped->message.toStdString();
    ASSERT_EQ(offThread([&] { return recorder.stopAndWait(); }), file);

    const QJsonObject info = probe(file, {"-show_streams", "-show_format"});
    EXPECT_EQ(info["streams"].toArray().size(), 2);
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 0.5);
}

INSTANTIATE_TEST_SUITE_P(
    Table, WaylandTakeLosses,
    ::testing::Values(MidTakeLoss{"PortalDies", false, "portal went away"},
                      MidTakeLoss{"BusConnectionDrops", true, "message bus was lost"}),
    [](const ::testing::TestParamInfo<MidTakeLoss>& info) { return info.param.name; });

} // namespace
