#pragma once

#include "FakeCaptureService.h"
#include "FakeMovieWriter.h"
#include "ManualClock.h"
#include "Samples.h"

#include "capture/Recorder.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

// A recorder on fakes of the capture service and the writer, with a manual clock.
class RecorderFixture : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives.
        static int argc = 1;
        static char name[] = "recorder-tests";
        static char* argv[] = {name, nullptr};
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv); // level and stop reports are posted to it
    }

    void SetUp() override { makeRecorder(); }

    void makeRecorder() {
        recorder.reset();
        capture = std::make_shared<FakeCaptureService>();
        writers = std::make_shared<FakeMovieWriterFactory>();
        clock = std::make_shared<ManualClock>();
        Recorder::Services services{capture, writers, clock, trash};
        // The fake stream sends sound only when a test delivers it: nothing to wait for.
        services.firstSoundWait = services.lastSoundWait = std::chrono::milliseconds(0);
        recorder = std::make_unique<Recorder>(std::move(services));
    }

    RecordingOptions options(bool mic = true, bool sys = true) {
        RecordingOptions o;
        o.displayID = 42;
        o.micOn = mic;
        o.systemAudio = sys;
        o.quality = 1;
        return o;
    }

    QString destination() const { return dir.filePath(QStringLiteral("take.mov")); }

    void startRecording(bool mic = true, bool sys = true) {
        ASSERT_EQ(recorder->startAndWait(options(mic, sys), destination()), std::nullopt);
        ASSERT_EQ(recorder->state(), Recorder::State::recording);
    }

    FakeCaptureStream& stream() { return *capture->last; }
    FakeMovieWriter& writer() { return *writers->last; }
    // An empty block waits its turn behind the work already queued.
    void drain() { recorder->syncOnWriterQueue([] {}); }

    void deliver(const SampleBufferRef& sample, StreamOutputType type) {
        stream().deliver(sample, type);
        drain();
    }
    void pauseAt(double t) {
        // Set before the call, so the pause step finds the time t.
        clock->set(t);
        recorder->pause();
        drain();
    }
    void resumeAt(double t) {
        clock->set(t);
        recorder->resume();
        drain();
    }

public:
    QTemporaryDir dir;
    std::shared_ptr<FakeCaptureService> capture;
    std::shared_ptr<FakeMovieWriterFactory> writers;
    std::shared_ptr<ManualClock> clock;
    std::function<bool(const QString&)> trash; // set before makeRecorder(); none: thrown-away takes are deleted
    // Declared last, so destroyed first, ahead of the fakes and the folder.
    std::unique_ptr<Recorder> recorder;
};
