#include "RecorderFixture.h"
#include "WaitFor.h"

#include <QFile>

namespace {

using State = Recorder::State;

// Leaves a small file at the path, replacing what was there. A failed ASSERT returns from this
// function only; the calling test goes on.
void touch(const QString& path) {
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("partial");
}

class RecorderStartStop : public RecorderFixture {};

// The rows follow a start from the content query to the running capture. Only the last two fail
// once the writer is already writing, so only there must it be cancelled. Where a service gives
// its own error, that message is passed on; otherwise the recorder supplies one.
TEST_F(RecorderStartStop, EveryStartFailureLeavesTheRecorderIdleWithTheRightMessage) {
    const Error platform = Error::lumora("the platform's own words");
    const struct {
        const char* what;
        std::function<void(RecorderStartStop&)> arrange;
        QString message;
        bool writerCancelled;
    } cases[] = {
        {"content query fails", [&](auto& t) { t.capture->contentError = platform; }, platform.message, false},
        {"no display", [](auto& t) { t.capture->content.displays.clear(); }, "No display found to record.", false},
        {"writer cannot be created", [&](auto& t) { t.writers->createError = platform; }, platform.message, false},
        {"video input refused",
         [](auto& t) { t.writers->configure = [](FakeMovieWriter& w) { w.acceptVideo = false; }; },
         "Can't configure video encoder.", false},
        {"writing cannot start, with the writer's error",
         [&](auto& t) { t.writers->configure = [&](FakeMovieWriter& w) { w.failStart = true; w.startError = platform; }; },
         platform.message, false},
        {"writing cannot start, no error",
         [](auto& t) { t.writers->configure = [](FakeMovieWriter& w) { w.failStart = true; }; },
         "Couldn't start writing the file.", false},
        {"an output cannot be registered",
         [](auto& t) { t.capture->failRegistration = StreamOutputType::Microphone; }, "registration refused", true},
        {"capture cannot start", [&](auto& t) { t.capture->startError = platform; }, platform.message, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        makeRecorder();
        // Runs after makeRecorder() and before the start, so the faults are in place when the
        // services are first asked. The fixture is passed in so that a row can change whichever
        // fake it needs.
        c.arrange(*this);
        // The file the writer would have opened; a failed start must not leave it behind.
        writers->configure = [cfg = writers->configure, this](FakeMovieWriter& w) {
            // The lambda holds a copy of the hook as the row left it, so the row's own setup still
            // runs before the file is created.
            cfg(w);
            touch(destination());
        };
        const std::optional<Error> error = recorder->startAndWait(options(), destination());
        ASSERT_TRUE(error.has_value());
        EXPECT_EQ(error->message, c.message);
        EXPECT_EQ(recorder->state(), State::idle);
        EXPECT_EQ(recorder->elapsed(), 0);
        EXPECT_FALSE(recorder->fileURL().has_value());
        // When the start fails before a writer has been made, there is none to look at.
        if (writers->last) {
            EXPECT_EQ(writers->last->cancelled, c.writerCancelled);
        }
        EXPECT_FALSE(QFile::exists(destination()) && c.writerCancelled) << "stray file after a failed start";
        // A leftover would count as a file that was there before the next row's start, and such a
        // file is not deleted on failure.
        QFile::remove(destination());
    }
}

// The same failure as the table's last row, where the file had to go. Here it exists before the
// start is called, so it is not the take's to remove.
TEST_F(RecorderStartStop, AFailedStartDoesNotDeleteAFileThatWasThereBefore) {
    touch(destination());
    capture->startError = Error::lumora("no");
    ASSERT_TRUE(recorder->startAndWait(options(), destination()).has_value());
    EXPECT_TRUE(QFile::exists(destination()));
}

TEST_F(RecorderStartStop, FilterHidesOurWindowsExceptTheIncludedOnes) {
    const pid_t self = getpid();
    capture->content.displays.push_back(CaptureDisplay{7, QRectF(1920, 0, 1280, 1024), 1.0});
    // Hiding works by process, with exceptions by window. Window 100 is ours but not included, so
    // it stays hidden; 300 belongs to another process and needs no exception.
    capture->content.windows = {
        {100, self, QRectF(0, 0, 10, 10), true},
        {0xFFFFFFF0u, self, QRectF(0, 0, 10, 10), true}, // a window id above INT32_MAX
        {300, self + 1, QRectF(0, 0, 10, 10), true},
    };
    RecordingOptions o = options(true, false);
    o.displayID = 7;
    // As a signed number 0xFFFFFFF0 is -16, so the recorder has to compare it as unsigned to find
    // the window. 999 matches no window and is passed over without an error.
    o.includedWindowNumbers = {static_cast<int32_t>(0xFFFFFFF0u), 999};
    ASSERT_EQ(recorder->startAndWait(o, destination()), std::nullopt);
    const ContentFilter& f = stream().filter;
    EXPECT_EQ(f.display().displayID, 7u);
    ASSERT_EQ(f.excludedApplications().size(), 1u);
    EXPECT_EQ(f.excludedApplications()[0].processID, self);
    ASSERT_EQ(f.exceptingWindows().size(), 1u);
    EXPECT_EQ(f.exceptingWindows()[0].windowID, 0xFFFFFFF0u);
    EXPECT_EQ(stream().config.width, 1280);
    EXPECT_EQ(stream().config.height, 1024);
    EXPECT_TRUE(stream().config.captureMicrophone);
    EXPECT_FALSE(stream().config.microphoneCaptureDeviceID.has_value());
    EXPECT_FALSE(stream().config.capturesAudio);
    EXPECT_EQ(stream().outputs.count(StreamOutputType::Audio), 0u);
    EXPECT_EQ(stream().outputs.count(StreamOutputType::Microphone), 1u);
    EXPECT_FALSE(capture->askedExcludingDesktop);
    EXPECT_FALSE(capture->askedOnScreenOnly);
    recorder->cancelAndWait();
}

// Neither mismatch may fail the start: an unknown display falls back to the first one, here 42,
// and without an application entry for our process there is nothing to exclude. A microphone
// chosen while the microphone is off must not reach the configuration.
TEST_F(RecorderStartStop, UnknownDisplayRecordsTheFirstAndMissingAppExcludesNothing) {
    capture->content.applications.clear();
    RecordingOptions o = options(false, true);
    o.displayID = 12345;
    o.micID = QStringLiteral("ignored-when-mic-off");
    ASSERT_EQ(recorder->startAndWait(o, destination()), std::nullopt);
    EXPECT_EQ(stream().filter.display().displayID, 42u);
    EXPECT_TRUE(stream().filter.excludedApplications().empty());
    EXPECT_FALSE(stream().config.captureMicrophone);
    EXPECT_FALSE(stream().config.microphoneCaptureDeviceID.has_value());
    EXPECT_EQ(stream().outputs.count(StreamOutputType::Microphone), 0u);
    EXPECT_EQ(stream().config.minimumFrameInterval, MediaTime::make(1, 60));
    recorder->cancelAndWait();
}

// A refused audio input costs only its own track, whereas a refused video input fails the whole
// start.
TEST_F(RecorderStartStop, ARefusedAudioInputRecordsWithoutThatTrack) {
    writers->configure = [](FakeMovieWriter& w) { w.acceptMic = false; };
    startRecording();
    EXPECT_EQ(writer().added.size(), 2u); // video and system audio
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.0, Samples::sine(0.1f)), StreamOutputType::Microphone);
    FakeMovieWriter& w = writer();
    clock->set(2.0);
    EXPECT_EQ(recorder->stopAndWait(), destination());
    EXPECT_TRUE(w.video->finished);
    EXPECT_FALSE(w.mic->finished) << "a track that was never added is not touched";
}

// Without a frame the session never starts, so the writer is cancelled instead of finished and the
// file goes. The file is created after the start, which makes it part of the take.
TEST_F(RecorderStartStop, StopWithoutAnyFrameDiscardsTheFileAndAnIdleStopReturnsNothing) {
    EXPECT_EQ(recorder->stopAndWait(), std::nullopt);
    startRecording();
    touch(destination());
    FakeMovieWriter& w = writer();
    EXPECT_EQ(recorder->stopAndWait(), std::nullopt);
    EXPECT_TRUE(w.cancelled);
    EXPECT_FALSE(w.finishCalled);
    EXPECT_FALSE(QFile::exists(destination()));
    EXPECT_EQ(recorder->stopAndWait(), std::nullopt) << "second stop";
    recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->hasWriterOnQueue()); });
}

// What the writer left decides what becomes of the take, and the recorder says where it is: a
// writer that failed mid-take (a full disk) is still asked to finish, and keeps what it wrote.
TEST_F(RecorderStartStop, WhatTheWriterLeftDecidesWhatBecomesOfTheTake) {
    using Kind = TakeOutcome::Kind;
    const QString elsewhere = dir.filePath(QStringLiteral("moved/take.mov"));
    const Error noRoom = Error::of(ErrorKind::NoRoom, "The disk is full.");
    const Error broken = Error::lumora("Couldn't finish the movie: Input/output error.");
    const struct {
        const char* name;
        bool failMidway, finishes;
        std::optional<Error> error;
        std::optional<WrittenFile> written; // nothing: the writer can't tell
        bool bytesOnDisk;
        Kind kind;
        QString file; // empty: the destination
        bool moved;
    } cases[] = {
        {"finished", false, true, std::nullopt, std::nullopt, true, Kind::finished, {}, false},
        {"failed midway, what reached the disk made a movie",
         true,
         true,
         noRoom,
         WrittenFile{destination(), true},
         true,
         Kind::finished,
         {},
         false},
        {"failed midway, a writer that can't tell",
         true,
         true,
         noRoom,
         std::nullopt,
         true,
         Kind::unfinished,
         {},
         false},
        {"no room to finish it",
         false,
         false,
         noRoom,
         WrittenFile{destination(), false},
         true,
         Kind::waitingForRoom,
         {},
         false},
        {"couldn't finish it otherwise",
         false,
         false,
         broken,
         WrittenFile{destination(), false},
         true,
         Kind::unfinished,
         {},
         false},
        {"finished where its folder was moved", false, true, std::nullopt, WrittenFile{elsewhere, true}, true,
         Kind::finished, elsewhere, true},
        {"deleted with its folder",
         false,
         true,
         std::nullopt,
         WrittenFile{std::nullopt, false},
         false,
         Kind::lost,
         {},
         false},
        {"not a byte reached the file", true, true, noRoom, WrittenFile{destination(), false}, false,
         Kind::nothing, QString(), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writers->configure = [&](FakeMovieWriter& w) {
            w.finishSucceeds = c.finishes;
            w.written = c.written;
            w.startError = c.error;
        };
        clock->set(0);
        startRecording();
        if (c.bytesOnDisk)
            touch(destination());
        deliver(Samples::frame(1.0), StreamOutputType::Screen);
        if (c.failMidway)
            writer().failWhileWriting();
        clock->set(4.0);
        FakeMovieWriter& w = writer();
        const std::optional<QString> reviewable = recorder->stopAndWait();
        const TakeOutcome take = recorder->lastTake();
        EXPECT_TRUE(w.finishCalled);
        EXPECT_FALSE(w.cancelled);
        EXPECT_EQ(take.kind, c.kind);
        const QString file = c.kind == Kind::nothing ? QString() : c.file.isEmpty() ? destination() : c.file;
        EXPECT_EQ(take.file, file);
        EXPECT_EQ(take.moved, c.moved);
        EXPECT_EQ(reviewable, c.kind == Kind::finished ? std::optional(file) : std::nullopt);
        if (c.kind == Kind::waitingForRoom || c.kind == Kind::unfinished) {
            EXPECT_EQ(take.error, c.error);
            EXPECT_NEAR(take.seconds, 3.0, 0.1) << "from the first frame to the stop";
            EXPECT_TRUE(QFile::exists(destination())) << "what was recorded stays";
        }
        QFile::remove(destination());
    }
}

// Stands in for the desktop's trash: takes what it is given away from the folder, or refuses.
class RecordingTrash final {
public:
    bool moveToTrash(const QString& path) {
        // The path is noted before the answer is known, so a refused file is listed too. When
        // refusing, the file is not touched.
        trashed.push_back(path);
        return accepts && QFile::remove(path);
    }
    std::vector<QString> trashed;
    bool accepts = true;
};

TEST_F(RecorderStartStop, AThrownAwayTakeOfASecondOrMoreIsFinishedIntoTheTrashAShorterOneDeleted) {
    const struct {
        const char* what;
        double pauseAt, cancelAt; // pauseAt < 0: never paused
        bool trashAccepts;
        bool trashed, finished, fileLeft;
    } cases[] = {
        {"half a second", -1, 1.5, true, false, false, false},
        {"exactly one second", -1, 2.0, true, true, true, false},
        {"three seconds", -1, 4.0, true, true, true, false},
        {"four seconds, of which 0.4 recorded before a long pause", 1.4, 5.0, true, false, false, false},
        {"three seconds, the trash refuses: kept where it is", -1, 4.0, false, true, true, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto bin = std::make_shared<RecordingTrash>();
        bin->accepts = c.trashAccepts;
        trash = [bin](const QString& file) { return bin->moveToTrash(file); };
        makeRecorder();
        startRecording();
        touch(destination());
        deliver(Samples::frame(1.0), StreamOutputType::Screen);
        if (c.pauseAt >= 0)
            pauseAt(c.pauseAt);
        clock->set(c.cancelAt);
        FakeMovieWriter& w = writer();
        recorder->cancelAndWait();
        EXPECT_EQ(recorder->state(), State::idle);
        EXPECT_EQ(bin->trashed, c.trashed ? std::vector<QString>{destination()} : std::vector<QString>{});
        EXPECT_EQ(w.finishCalled, c.finished);
        EXPECT_EQ(w.cancelled, !c.finished);
        EXPECT_EQ(QFile::exists(destination()), c.fileLeft);
        EXPECT_EQ(recorder->lastTake().kind,
                  c.fileLeft ? TakeOutcome::Kind::notTrashed : TakeOutcome::Kind::discarded);
        if (c.fileLeft) {
            EXPECT_EQ(recorder->lastTake().file, destination()) << "the user is told where it still is";
        }
        recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->hasWriterOnQueue()); });
        QFile::remove(destination());
    }
}

TEST_F(RecorderStartStop, CancelWhilePausedDeletesTheFileAndClearsTheQueueSide) {
    startRecording();
    touch(destination());
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    pauseAt(2.0);
    FakeMovieWriter& w = writer();
    recorder->cancelAndWait();
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_TRUE(w.cancelled);
    EXPECT_FALSE(QFile::exists(destination()));
    // These values belong to the writer queue and are read there. All must be back at their
    // initial state, or the next take would inherit this one's session or pause offset.
    recorder->syncOnWriterQueue([&] {
        EXPECT_FALSE(recorder->hasWriterOnQueue());
        EXPECT_FALSE(recorder->sessionStartedOnQueue());
        EXPECT_EQ(recorder->offsetOnQueue(), MediaTime::zero());
    });
    EXPECT_EQ(recorder->fileURL(), destination()) << "kept until the next start";
}

// The stream ends on a thread of its own, as a capture service would do it, and the report has to
// cross to the main thread. The report does not end the take: the state stays at recording until
// the owner calls stop, which still returns the file.
TEST_F(RecorderStartStop, UnexpectedStopIsReportedOnTheMainThreadAndStopStillFinishesTheFile) {
    std::optional<Error> reported;
    bool onMain = false;
    recorder->onUnexpectedStop = [&](const Error& e) {
        reported = e;
        onMain = QThread::currentThread() == QCoreApplication::instance()->thread();
    };
    startRecording();
    deliver(Samples::frame(1.0), StreamOutputType::Screen);
    std::thread service(
        [&] { stream().stopByItself(Error::lumora("The X display closed while recording.")); });
    service.join();
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }));
    EXPECT_TRUE(onMain);
    EXPECT_EQ(reported->message, "The X display closed while recording.");
    EXPECT_EQ(recorder->state(), State::recording);
    clock->set(3.0);
    EXPECT_EQ(recorder->stopAndWait(), destination());
}

TEST_F(RecorderStartStop, AsynchronousOperationsContinueOnTheMainThread) {
    std::optional<PrepareOutcome> prepared;
    recorder->prepare(options(), destination(), [&](PrepareOutcome o) { prepared = o; });
    EXPECT_EQ(recorder->state(), State::prepared) << "prepared from the call on";
    ASSERT_TRUE(waitFor([&] { return prepared.has_value(); }));
    EXPECT_TRUE(prepared->isReady());
    // The outer optional tells whether the continuation has run, the inner one carries its result:
    // an error, or nothing on success. The stop below uses the same form for its path.
    std::optional<std::optional<Error>> started;
    recorder->start([&](std::optional<Error> e) {
        EXPECT_EQ(recorder->state(), State::recording) << "state is set before the continuation runs";
        started = e;
    });
    ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
    EXPECT_EQ(*started, std::nullopt);
    deliver(Samples::frame(1.0), StreamOutputType::Screen);

    clock->set(2.0);
    std::optional<std::optional<QString>> stopped;
    recorder->stop([&](std::optional<QString> url) { stopped = url; });
    // The state changes within the call, while the file is finished later; the path is known only
    // when the continuation runs.
    EXPECT_EQ(recorder->state(), State::idle) << "idle before the stop finishes";
    EXPECT_EQ(recorder->elapsed(), 0);
    ASSERT_TRUE(waitFor([&] { return stopped.has_value(); }));
    EXPECT_EQ(*stopped, destination());

    bool cancelledIdle = false;
    // With nothing to cancel, the continuation runs before cancel() returns, so no wait is needed
    // here. Callers must be ready for that.
    recorder->cancel([&] { cancelledIdle = true; });
    EXPECT_TRUE(cancelledIdle);
}

} // namespace
