/*
 * Records the session's screen through the recorder, then examines the finished file with ffprobe
 * and ffmpeg run as separate processes. The set-up puts one portal client and one token store into
 * the recorder's services and starts the moving client, which the tear-down ends. The recorder's
 * blocking calls run on a helper thread while the test thread keeps waiting in short steps. Tokens
 * are kept in a member of the fixture, so takes within one test share them and the next test
 * starts without any.
 */
#pragma once

// Takes through the real desktop portal and PipeWire inside scripts/wayland-session: a recorder
// over the real Wayland capture service and file writer, with the session's moving client on
// the screen. Shared by the sessions of each compositor.

#include "capture/Recorder.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"
#include "platform/wayland/WaylandCaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "WaitFor.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <future>

using namespace std::chrono_literals;

// A timeout or a non-zero exit gives an empty object. The caller then finds no streams, and its
// check on their number fails.
inline QJsonObject probe(const QString& file) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", {"-v", "error", "-of", "json", "-show_streams", "-show_format", file});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// A digest of the decoded picture at a time in the file.
inline QByteArray pictureAt(const QString& file, double seconds) {
    QProcess ffmpeg;
    // The seek stands before the input, so it applies to the file being read; one frame is then
    // decoded to raw gray bytes. Equal pictures give equal digests, which is all the comparison
    // needs.
    ffmpeg.start("ffmpeg", {"-v", "error", "-ss", QString::number(seconds), "-i", file, "-frames:v", "1",
                            "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (!ffmpeg.waitForFinished(30000) || ffmpeg.exitCode() != 0)
        return {};
    return QCryptographicHash::hash(ffmpeg.readAllStandardOutput(), QCryptographicHash::Md5);
}

class PortalTake : public ::testing::Test {
protected:
    void SetUp() override {
        const QScreen* screen = QGuiApplication::primaryScreen();
        ASSERT_TRUE(screen);
        const CaptureDisplay display{1, QRectF(screen->geometry()), screen->devicePixelRatio()};
        WaylandCaptureService::Parts parts;
        // The same client and token store stay reachable as fixture members, so a test can look at
        // them or change them between takes.
        parts.portal = client;
        parts.tokens = tokens;
        parts.displays = [display] { return std::vector<CaptureDisplay>{display}; };
        services = Recorder::Services{std::make_shared<WaylandCaptureService>(std::move(parts)),
                                      std::make_shared<FfmpegMovieWriterFactory>(),
                                      std::make_shared<SystemRecorderClock>()};
        animation.start(QStringLiteral(LUMORA_WAYLAND_SESSION), {"--animation", "--mode", "full"});
        ASSERT_TRUE(animation.waitForStarted(10000));
    }
    void TearDown() override {
        // Asks first and kills after five seconds. The last wait collects the process, so the
        // member is not destroyed with its child still running.
        animation.terminate();
        if (!animation.waitForFinished(5000))
            animation.kill();
        animation.waitForFinished(5000);
    }

    template <typename F> auto offThread(F&& f) {
        auto future = std::async(std::launch::async, std::forward<F>(f));
        waitFor([&] { return future.wait_for(0s) == std::future_status::ready; }, 120s);
        return future.get();
    }
    // Three seconds of the moving client: one 1080p H.264 stream whose picture changes.
    void recordMovingTake(Recorder& recorder, const RecordingOptions& options, const QString& file) {
        const std::optional<Error> started = offThread([&] { return recorder.startAndWait(options, file); });
        ASSERT_FALSE(started) << started->message.toStdString();
        recordFor(3000ms);
        ASSERT_EQ(offThread([&] { return recorder.stopAndWait(); }), file);

        const QJsonObject info = probe(file);
        const QJsonArray streams = info["streams"].toArray();
        ASSERT_EQ(streams.size(), 1);
        EXPECT_EQ(streams[0].toObject()["codec_name"].toString(), "h264");
        EXPECT_EQ(streams[0].toObject()["width"].toInt(), 1920);
        EXPECT_EQ(streams[0].toObject()["height"].toInt(), 1080);
        // ffprobe writes the duration as a string, hence the detour through text. Half a second
        // either way covers the time that starting and stopping add or take.
        EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 3.0, 0.5);
        const QByteArray early = pictureAt(file, 0.5);
        const QByteArray late = pictureAt(file, 2.5);
        ASSERT_FALSE(early.isEmpty());
        EXPECT_NE(early, late) << "the moving client's pixels changed in the file";
    }
    void recordFor(std::chrono::milliseconds duration) {
        // The outer limit is one second longer than the timer, so it is the timer that normally
        // ends the wait.
        QDeadlineTimer until(duration);
        waitFor([&] { return until.hasExpired(); }, duration + 1s);
    }

    QTemporaryDir dir;
    QProcess animation;
    QJsonObject stored;
    // Both functions reach the stored object through the fixture. That object is declared earlier,
    // so it is built before the token store and destroyed after it.
    std::shared_ptr<RestoreTokens> tokens = std::make_shared<RestoreTokens>(
        RestoreTokens::Storage{[this] { return stored; }, [this](const QJsonObject& o) { stored = o; }});
    std::shared_ptr<ScreenCastClient> client = std::make_shared<ScreenCastClient>();
    Recorder::Services services;
};
