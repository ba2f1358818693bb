#include "FakeAppEnvironment.h"
#include "FakeCaptureService.h"
#include "FakeMovieWriter.h"
#include "ManualClock.h"
#include "Samples.h"
#include "WaitFor.h"

#include "app/AppDelegate.h"
#include "capture/Recorder.h"
#include "settings/Prefs.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// The controller driving the real recorder over a fake capture service and writer, so that a
// writer refusing frames has to travel the whole way to what the user and the log see.
class DropReport : public ::testing::Test {
protected:
    void SetUp() override {
        Prefs::useStoreFile(dir.filePath("settings.json"));
        qputenv("XDG_VIDEOS_DIR", QFile::encodeName(dir.filePath("Videos")));
        qputenv("HOME", QFile::encodeName(dir.path()));
        Prefs::setOnboarded(true);
        Prefs::setCountdown(false);
        Prefs::setShowCursorClicks(false);
        Prefs::setMicOn(true);
        Prefs::setSystemAudio(false);
        env = std::make_shared<FakeAppEnvironment>();
        env->realRecorder = [this] {
            Recorder::Services services{capture, writers, clock};
            // The fake stream sends sound only when the test delivers it: nothing to wait for.
            services.firstSoundWait = services.lastSoundWait = std::chrono::milliseconds(0);
            auto r = std::make_unique<Recorder>(std::move(services));
            recorder = r.get();
            return r;
        };
        app = std::make_unique<AppDelegate>(env);
        app->applicationDidFinishLaunching();
    }

    // Passing an empty task through the writer queue waits for the sample to be handled. The test
    // can then change the fake writer without affecting samples already delivered.
    void deliver(const SampleBufferRef& sample, StreamOutputType type) {
        capture->last->deliver(sample, type);
        recorder->syncOnWriterQueue([] {});
    }

    // Members are destroyed in reverse order, so app goes first and the directory it used goes
    // last.
    QTemporaryDir dir;
    std::shared_ptr<FakeCaptureService> capture = std::make_shared<FakeCaptureService>();
    std::shared_ptr<FakeMovieWriterFactory> writers = std::make_shared<FakeMovieWriterFactory>();
    std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
    Recorder* recorder = nullptr;
    std::shared_ptr<FakeAppEnvironment> env;
    std::unique_ptr<AppDelegate> app;
};

TEST_F(DropReport, FramesAWriterRefusesReachTheSystemLogAndTheReviewWindow) {
    app->toggleRecording();
    ASSERT_TRUE(waitFor([&] { return app->hasBar(); }));
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    // The frame at 1.0 was taken, and the three that follow are refused. The microphone buffer
    // then meets an input that is not ready, which adds one loss there.
    writers->last->video->accepts = false;
    for (double t : {1.1, 1.2, 1.3})
        deliver(Samples::frame(t), StreamOutputType::Screen);
    writers->last->mic->ready = false;
    deliver(Samples::floatAudio(1.3, Samples::sine(0.1f)), StreamOutputType::Microphone);
    // These two losses are reported by the capture side. Added to the writer's three they give the
    // 5 in the log line.
    capture->last->drops = TrackDrops{.video = 2};

    app->barStop();
    ASSERT_TRUE(waitFor([&] { return !env->reviews.empty(); }));
    EXPECT_EQ(env->syslog, std::vector<QString>{
                               "Dropped video 5 (capture 2, writer 3), microphone 1 (capture 0, writer 1), "
                               "system audio 0 (capture 0, writer 0)"});
    ASSERT_TRUE(env->reviews.front()->drops);
    // The review window gets the two sources apart, not just their sum.
    EXPECT_EQ(*env->reviews.front()->drops,
              (DropCounts{.capture = {.video = 2}, .writer = {.video = 3, .microphone = 1}}));
}

TEST_F(DropReport, ATakeThatLostNothingSaysNothing) {
    app->toggleRecording();
    ASSERT_TRUE(waitFor([&] { return app->hasBar(); }));
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    app->barStop();
    ASSERT_TRUE(waitFor([&] { return !env->reviews.empty(); }));
    EXPECT_TRUE(env->syslog.empty());
    // With no losses the window is not told at all, which differs from being told zeros.
    EXPECT_FALSE(env->reviews.front()->drops);
}

TEST_F(DropReport, OnTheWayOutTheDropsLineFollowsTheSavedLine) {
    app->toggleRecording();
    ASSERT_TRUE(waitFor([&] { return app->hasBar(); }));
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    capture->last->drops = TrackDrops{.video = 1};
    app->requestQuit();
    // Quitting waits for the take to be saved, so both log lines are expected by the time
    // terminate is called.
    ASSERT_TRUE(waitFor([&] { return env->terminated == 1; }));
    // The size is asserted first because the next lines index into the vector.
    ASSERT_EQ(env->syslog.size(), 2u);
    EXPECT_TRUE(env->syslog[0].startsWith("Saved "));
    EXPECT_TRUE(env->syslog[1].startsWith("Dropped video 1 (capture 1, writer 0)"));
}

} // namespace
