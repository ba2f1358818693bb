// A take prepared while the countdown shows: what is open before the start, what is recorded
// after it, and what a cancel or a failure leaves behind.
#include "RecorderFixture.h"
#include "WaitFor.h"

#include "platform/writer/FfmpegMovieWriterFactory.h"
#include "platform/writer/TakeMarkers.h"

#include <QDir>
#include <QFile>

#include <future>

namespace {

using State = Recorder::State;
using Samples::at;

class RecorderPrepare : public RecorderFixture {
protected:
    // Holds the next preparation on the control queue until open() is called.
    void holdPreparation() {
        m_gate = std::promise<void>();
        capture->beforeContent = [opened = m_gate.get_future().share()] { opened.wait(); };
    }
    void open() { m_gate.set_value(); }

    // What the writer opens at once; a cancelled or failed take must not leave it behind.
    void fileAppearsWithTheWriter() {
        writers->configure = [this](FakeMovieWriter&) {
            QFile f(destination());
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        };
    }

private:
    std::promise<void> m_gate;
};

TEST_F(RecorderPrepare, NothingCapturedBeforeTheStartReachesTheFile) {
    clock->set(1.0);
    ASSERT_TRUE(recorder->prepareAndWait(options(), destination()).isReady());
    EXPECT_EQ(recorder->state(), State::prepared);
    EXPECT_EQ(writer().status(), WriterStatus::Writing) << "file and encoders open during the countdown";
    EXPECT_TRUE(stream().running) << "capture runs during the countdown";

    // The countdown shows: everything is dropped.
    deliver(Samples::frame(1.1), StreamOutputType::Screen);
    const SampleBufferRef lastBeforeTheEnd = Samples::frame(1.2);
    deliver(lastBeforeTheEnd, StreamOutputType::Screen);
    deliver(Samples::floatAudio(1.25, Samples::sine(0.5)), StreamOutputType::Microphone);
    deliver(Samples::floatAudio(1.25, Samples::sine(0.5, 960), 2), StreamOutputType::Audio);
    recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->sessionStartedOnQueue()); });

    clock->set(3.0); // the countdown's last number goes away
    ASSERT_EQ(recorder->startAndWait(), std::nullopt);
    EXPECT_EQ(recorder->state(), State::recording);
    // The screen has not changed since 1.2: that picture opens the take, stamped at the end.
    // Captured just before the end, delivered just after: dropped.
    deliver(Samples::frame(2.99), StreamOutputType::Screen);
    deliver(Samples::floatAudio(3.001, Samples::sine(0.5)), StreamOutputType::Microphone);
    clock->set(3.05);
    deliver(Samples::frame(3.016), StreamOutputType::Screen);
    deliver(Samples::floatAudio(3.02, Samples::sine(0.5)), StreamOutputType::Microphone);
    deliver(Samples::floatAudio(3.02, Samples::sine(0.5, 960), 2), StreamOutputType::Audio);
    deliver(Samples::frame(3.033), StreamOutputType::Screen);

    const StartTiming t = recorder->startTiming();
    const std::vector<std::pair<const char*, MediaTime>> inOrder = {
        {"prepareRequested", t.prepareRequested}, {"writerStarted", t.writerStarted},
        {"captureStarted", t.captureStarted},     {"startRequested", t.startRequested},
        {"firstFramePTS", t.firstFramePTS},       {"firstFrameAccepted", t.firstFrameAccepted},
    };
    for (size_t i = 0; i < inOrder.size(); ++i) {
        SCOPED_TRACE(inOrder[i].first);
        ASSERT_TRUE(inOrder[i].second.isValid());
        if (i > 0) {
            EXPECT_LE(compare(inOrder[i - 1].second, inOrder[i].second), 0)
                << "after " << inOrder[i - 1].first;
        }
    }
    EXPECT_EQ(t.firstFramePTS, at(3.0));
    EXPECT_EQ(writer().sessionStart, at(3.0)) << "time 0 of the file is the countdown's end";
    EXPECT_EQ(writer().video->appendedPTS(), (std::vector<double>{3.0, 3.016, 3.033}));
    EXPECT_EQ(writer().video->appended.front()->payload(), lastBeforeTheEnd->payload());
    EXPECT_EQ(writer().mic->appendedPTS(), (std::vector<double>{3.001, 3.02}));
    EXPECT_EQ(writer().sys->appendedPTS(), (std::vector<double>{3.02}));

    clock->set(4.0);
    EXPECT_EQ(recorder->stopAndWait(), destination());
}

TEST_F(RecorderPrepare, TheStartCountsFromItsCallEvenWhileThePreparationStillRuns) {
    holdPreparation();
    std::optional<PrepareOutcome> prepared;
    std::optional<std::optional<Error>> started;
    recorder->prepare(options(), destination(), [&](PrepareOutcome o) { prepared = o; });
    clock->set(5.0);
    recorder->start([&](std::optional<Error> e) { started = e; });
    clock->set(6.0);
    std::optional<std::optional<Error>> again;
    recorder->start([&](std::optional<Error> e) { again = e; });
    ASSERT_TRUE(again && again->has_value()) << "a second start is refused at once";
    open();
    ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
    ASSERT_TRUE(prepared && prepared->isReady());
    EXPECT_EQ(*started, std::nullopt);
    EXPECT_EQ(recorder->startTiming().startRequested, at(5.0));
    // Captured before the start, delivered after it: the picture the take begins with.
    deliver(Samples::frame(4.99), StreamOutputType::Screen);
    deliver(Samples::frame(4.995), StreamOutputType::Screen);
    deliver(Samples::frame(5.5), StreamOutputType::Screen);
    EXPECT_EQ(writer().video->appendedPTS(), (std::vector<double>{5.0, 5.5}));
    EXPECT_EQ(writer().sessionStart, at(5.0));
}

// Where the pictures show Lumora's own windows (a portal's stream), one from before the start
// may show the countdown's last number: the take begins with the first picture after it. (Without
// a countdown, the earlier picture is used as anywhere else.)
TEST_F(RecorderPrepare, WhereThePicturesShowTheCountdownNoEarlierPictureOpensTheTake) {
    capture->showsOwnWindows = true;
    clock->set(1.0);
    RecordingOptions o = options();
    o.countdownShown = true;
    ASSERT_TRUE(recorder->prepareAndWait(o, destination()).isReady());
    deliver(Samples::frame(1.5), StreamOutputType::Screen);
    clock->set(3.0);
    ASSERT_EQ(recorder->startAndWait(), std::nullopt);
    deliver(Samples::frame(2.99), StreamOutputType::Screen);
    deliver(Samples::floatAudio(3.001, Samples::sine(0.5)), StreamOutputType::Microphone);
    deliver(Samples::frame(3.01), StreamOutputType::Screen);
    EXPECT_EQ(writer().sessionStart, at(3.01));
    EXPECT_EQ(writer().video->appendedPTS(), (std::vector<double>{3.01}));
    EXPECT_TRUE(writer().mic->appended.empty()) << "audio waits for the first picture";
}

// Escape during the countdown, a quit, a stop or the recorder going away: whenever the
// preparation is, nothing of the take stays.
TEST_F(RecorderPrepare, APreparedTakeThatNeverStartsLeavesNoFileAndHoldsNothing) {
    const struct {
        const char* how;
        bool whileStillPreparing;
        std::function<void()> end;
    } cases[] = {
        {"cancel, blocking", false, [this] { recorder->cancelAndWait(); }},
        {"stop, blocking", false, [this] { EXPECT_EQ(recorder->stopAndWait(), std::nullopt); }},
        {"recorder destroyed", false, [this] { recorder.reset(); }},
        {"cancel while preparing", true,
         [this] {
             bool cancelled = false;
             std::optional<PrepareOutcome> prepared;
             recorder->prepare(options(), destination(), [&](PrepareOutcome o) { prepared = o; });
             recorder->cancel([&] { cancelled = true; });
             EXPECT_EQ(recorder->state(), State::idle);
             open();
             ASSERT_TRUE(waitFor([&] { return cancelled && prepared; }));
             EXPECT_EQ(prepared->kind, PrepareOutcome::Kind::cancelled);
         }},
        {"start then cancel while preparing", true,
         [this] {
             std::optional<std::optional<Error>> started;
             recorder->prepare(options(), destination(), [](PrepareOutcome) {});
             recorder->start([&](std::optional<Error> e) { started = e; });
             recorder->cancel([] {});
             open();
             ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
             EXPECT_TRUE(started->has_value()) << "a cancelled start reports it";
             // The release is queued behind the start's answer.
             ASSERT_TRUE(waitFor([&] {
                 bool released = false;
                 recorder->syncOnWriterQueue([&] { released = !recorder->hasWriterOnQueue(); });
                 return released;
             }));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        makeRecorder();
        fileAppearsWithTheWriter();
        if (c.whileStillPreparing) {
            holdPreparation();
        } else {
            ASSERT_TRUE(recorder->prepareAndWait(options(), destination()).isReady());
        }
        c.end();
        if (recorder) {
            recorder->cancelAndWait(); // settles whatever is still queued
            EXPECT_EQ(recorder->state(), State::idle);
            recorder->syncOnWriterQueue([&] { EXPECT_FALSE(recorder->hasWriterOnQueue()); });
        }
        ASSERT_NE(writers->last, nullptr);
        EXPECT_TRUE(writers->last->cancelled);
        EXPECT_FALSE(writers->last->finishCalled);
        EXPECT_EQ(capture->streamsStopped, 1) << "capture released once";
        EXPECT_FALSE(QFile::exists(destination()));
    }
}

// A preparation whose capture waits on the desktop (a portal that never answers) must not hold up
// the cancel of a quit or a cancelled countdown: the cancel interrupts it.
TEST_F(RecorderPrepare, ACancelInterruptsACaptureStartThatWaitsOnTheDesktop) {
    fileAppearsWithTheWriter();
    capture->startWaitsForAnAnswer = true;
    std::optional<PrepareOutcome> prepared;
    bool cancelled = false;
    recorder->prepare(options(), destination(), [&](PrepareOutcome o) { prepared = o; });
    ASSERT_TRUE(waitFor([&] { return capture->waitingStart.waiting(); }));
    recorder->cancel([&] { cancelled = true; });
    const bool prompt = waitFor([&] { return cancelled && prepared; }, std::chrono::seconds(2));
    if (!prompt)
        capture->waitingStart.interrupt(); // so that the recorder can go
    ASSERT_TRUE(prompt) << "the cancel waited behind the capture's start";
    EXPECT_EQ(capture->waitingStart.interrupted, 1);
    EXPECT_EQ(prepared->kind, PrepareOutcome::Kind::cancelled);
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_FALSE(QFile::exists(destination())) << "the file opened for the take stayed";

    // Nothing is left in the way of the next take.
    capture->startWaitsForAnAnswer = false;
    ASSERT_TRUE(recorder->prepareAndWait(options(), destination()).isReady());
    recorder->cancelAndWait();
}

TEST_F(RecorderPrepare, AFailedPreparationIsToldOnceAndAStartAfterItFailsToo) {
    holdPreparation();
    fileAppearsWithTheWriter();
    capture->startError = Error::lumora("The display can't be captured.");
    std::vector<PrepareOutcome> prepared;
    std::optional<std::optional<Error>> started;
    recorder->prepare(options(), destination(), [&](PrepareOutcome o) { prepared.push_back(o); });
    recorder->start([&](std::optional<Error> e) { started = e; }); // the countdown ended first
    open();
    ASSERT_TRUE(waitFor([&] { return started.has_value(); }));
    ASSERT_EQ(prepared.size(), 1u);
    EXPECT_EQ(prepared[0].kind, PrepareOutcome::Kind::failed);
    EXPECT_EQ(prepared[0].error->message, "The display can't be captured.");
    ASSERT_TRUE(started->has_value());
    EXPECT_EQ((*started)->message, "The display can't be captured.");
    EXPECT_EQ(recorder->state(), State::idle);
    EXPECT_TRUE(writer().cancelled);
    EXPECT_FALSE(QFile::exists(destination()));
}

// The real writer opens its file and lists the take as being written as soon as it starts:
// a take released before its start takes both away again.
TEST_F(RecorderPrepare, TheRealWriterLeavesNoFileAndNoTakeMarkerForACancelledCountdown) {
    const QString markerFolder = dir.filePath(QStringLiteral("markers"));
    auto markers = std::make_shared<TakeMarkers>(markerFolder);
    recorder = std::make_unique<Recorder>(
        Recorder::Services{capture, std::make_shared<FfmpegMovieWriterFactory>(markers), clock, trash});
    RecordingOptions o = options();
    o.quality = 0; // the smallest preset: the encoders open quickly
    ASSERT_TRUE(recorder->prepareAndWait(o, destination()).isReady());
    EXPECT_TRUE(QFile::exists(destination()));
    EXPECT_EQ(markers->entries().size(), 1u);
    deliver(Samples::frame(0.5), StreamOutputType::Screen);
    recorder->cancelAndWait();
    EXPECT_FALSE(QFile::exists(destination()));
    EXPECT_TRUE(markers->entries().empty());
}

} // namespace
