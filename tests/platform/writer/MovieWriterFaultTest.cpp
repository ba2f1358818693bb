/*
 * Puts the movie writer into situations where it must refuse, fail or stop, and checks what its
 * caller then sees. The normal path is to create a writer, add inputs, call startWriting and
 * startSession, append samples, then end the session and finish; the tests disturb that path at
 * one point and look at the status, the error text and whether the inputs still take samples. Bad
 * destinations, bad inputs and failing writes are tables of cases, each table run through one
 * parameterised body. The write failures happen in a forked child that reports back over a pipe.
 */
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"
#include "TinyDisk.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace WriterTest;

namespace {

// Returns null when the factory refuses, and the reason is lost. Tests that check the refusal
// itself therefore call the factory directly.
std::unique_ptr<MovieWriter> makeWriter(const QString& path,
                                        MovieFileType type = MovieFileType::QuickTimeMovie) {
    auto created = FfmpegMovieWriterFactory().create(path, type);
    return created.ok() ? std::move(created.value()) : nullptr;
}

// A writer with one video input, started, its session begun at host time 0.
struct Running {
    std::unique_ptr<MovieWriter> writer;
    std::shared_ptr<WriterInput> video;
    std::string startError; // when startWriting failed
};

// Follows the order the writer needs: the input is added before startWriting, and the session
// starts after it. Callers check `writer` for null. It is null with an empty startError when the
// factory refused the path, and null with the text filled in when startWriting failed.
Running startVideoWriter(const QString& path, int width = 320, int height = 240) {
    Running r{makeWriter(path), nullptr};
    if (!r.writer)
        return r;
    r.video = r.writer->makeVideoInput(videoSettings(VideoCodec::H264, width, height));
    r.writer->addInput(r.video);
    if (!r.writer->startWriting()) {
        r.startError = r.writer->error() ? r.writer->error()->message.toStdString() : "no error";
        // The error belongs to the writer, so its text is copied out before the writer is dropped.
        r.writer.reset();
    } else
        r.writer->startSession(hostTime(0));
    return r;
}

struct DestinationCase {
    const char* name;
    std::function<QString(const QString& dir)> destination;
    const char* message; // part of the error's text
};

// GoogleTest finds this overload by the argument's type and prints the case's name in its output
// instead of the raw bytes of the struct.
void PrintTo(const DestinationCase& c, std::ostream* os) {
    *os << c.name;
}

class UnusableDestination : public ::testing::TestWithParam<DestinationCase> {};

} // namespace

// A destination that can't be written: startWriting fails with a message that says why, and
// leaves nothing behind.
TEST_P(UnusableDestination, StartWritingFailsWithClearMessage) {
    const DestinationCase c = GetParam();
    QTemporaryDir dir;
    const QString path = c.destination(dir.path());
    // A case returns an empty path when it can't be set up here, which counts as skipped and not
    // as failed.
    if (path.isEmpty())
        GTEST_SKIP() << "no such destination on this machine";
    auto writer = makeWriter(path);
    ASSERT_NE(writer, nullptr);
    auto video = writer->makeVideoInput(videoSettings());
    writer->addInput(video);
    EXPECT_FALSE(writer->startWriting());
    EXPECT_EQ(writer->status(), WriterStatus::Failed);
    ASSERT_TRUE(writer->error().has_value());
    EXPECT_TRUE(writer->error()->message.contains(QString::fromUtf8(c.message)))
        << writer->error()->message.toStdString();
    EXPECT_FALSE(QFileInfo::exists(path));
    // The input belongs to a writer that never got going, so a producer that polls readiness must
    // see false and not start sending samples.
    EXPECT_FALSE(video->isReadyForMoreMediaData());
    EXPECT_TRUE(finishAndWait(*writer).called) << "finishing a failed writer still completes";
}

INSTANTIATE_TEST_SUITE_P(
    Destinations, UnusableDestination,
    ::testing::Values(DestinationCase{"MissingFolder", [](const QString& d) { return d + "/gone/movie.mov"; },
                                      "doesn't exist"},
                      DestinationCase{"ParentIsAFile",
                                      [](const QString& d) {
                                          // The file is closed again when the lambda returns. What
                                          // matters is that "plain" now exists as an ordinary
                                          // file, so the returned path goes through something that
                                          // isn't a folder.
                                          QFile file(d + "/plain");
                                          file.open(QIODevice::WriteOnly);
                                          return d + "/plain/movie.mov";
                                      },
                                      "isn't a folder"},
                      DestinationCase{"FolderWithoutWritePermission",
                                      [](const QString& d) {
                                          // Permissions don't bind root; sysfs refuses new files to everyone.
                                          if (geteuid() == 0)
                                              return QFileInfo(QStringLiteral("/sys/kernel")).isDir()
                                                         ? QStringLiteral("/sys/kernel/lumora.mov")
                                                         : QString();
                                          QDir(d).mkdir("locked");
                                          // Without write permission no file can be created in the
                                          // folder. The execute bit stays, so that paths inside it
                                          // can still be looked up and the failure comes from
                                          // creating the movie.
                                          QFile::setPermissions(d + "/locked", QFileDevice::ReadOwner |
                                                                                   QFileDevice::ExeOwner);
                                          return d + "/locked/movie.mov";
                                      },
                                      "permission"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MovieWriterFactory, RefusesToOverwriteAFile) {
    QTemporaryDir dir;
    const QString path = dir.filePath("existing.mov");
    {
        // The inner scope closes the file, which also flushes its contents to disk before the
        // factory looks at the path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::QuickTimeMovie);
    ASSERT_FALSE(created.ok());
    EXPECT_TRUE(created.error().message.contains("already exists"));
    // Reading the contents back shows that the refused create neither truncated nor replaced the
    // file; checking that it still exists wouldn't tell.
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

// A link at the take's name, planted in a shared folder: the take is refused, and nothing is
// created or changed where the link points.
TEST(MovieWriterFactory, NeverWritesThroughALinkAtTheTakesName) {
    QTemporaryDir dir;
    QTemporaryDir outside;
    const QString existing = outside.filePath("existing");
    {
        QFile file(existing);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("keep me");
    }
    // The two links need separate cases. A check that follows links, such as QFile::exists,
    // reports a dangling link as not existing, so its name looks free although opening it for
    // writing could create the target.
    const struct {
        const char* name;
        QString target;
    } cases[] = {{"dangling", outside.filePath("made-by-writer")}, {"to a file", existing}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QStringLiteral("take %1.mov").arg(c.name));
        ASSERT_TRUE(QFile::link(c.target, path));
        auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::QuickTimeMovie);
        // The refusal may come at either of two steps. If the factory already refuses the path
        // there is nothing more to try; if it returns a writer, startWriting has to fail instead.
        if (created.ok()) {
            auto video = created.value()->makeVideoInput(videoSettings());
            created.value()->addInput(video);
            EXPECT_FALSE(created.value()->startWriting());
            ASSERT_TRUE(created.value()->error());
            EXPECT_TRUE(created.value()->error()->message.contains("already"))
                << created.value()->error()->message.toStdString();
        }
        EXPECT_TRUE(QFileInfo(path).isSymLink()) << "the link is left as it was";
    }
    // The dangling link's target would show up here as "made-by-writer" if anything had been
    // written through the link.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList({"existing"}));
    QFile file(existing);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), QByteArray("keep me"));
}

namespace {

// One input that canAddInput must turn down. `other` is a second writer, for the case that needs
// an input made elsewhere.
struct InputCase {
    const char* name;
    // Returns the input to offer to `writer`, after any set-up the case needs.
    std::function<std::shared_ptr<WriterInput>(MovieWriter& writer, MovieWriter& other)> make;
};

void PrintTo(const InputCase& c, std::ostream* os) {
    *os << c.name;
}

class RefusedInput : public ::testing::TestWithParam<InputCase> {};

// Starts from the settings that AcceptsTheRecordersInputs shows to be accepted and lets the case
// alter them, so a refusal can be put down to that change.
VideoEncoderSettings withVideo(const std::function<void(VideoEncoderSettings&)>& change) {
    VideoEncoderSettings s = videoSettings();
    change(s);
    return s;
}

// The same for audio, starting from the accepted stereo settings. A case that changes the channel
// count overrides the 2 set here.
AudioEncoderSettings withAudio(const std::function<void(AudioEncoderSettings&)>& change) {
    AudioEncoderSettings s = audioSettings(2);
    change(s);
    return s;
}

} // namespace

// The inputs are offered but not added. That is why two video inputs can both be accepted by one
// writer here, while a second one is refused once the first has been added.
TEST(MovieWriterInputs, AcceptsTheRecordersInputs) {
    QTemporaryDir dir;
    auto writer = makeWriter(dir.filePath("a.mov"));
    for (const auto& input :
         {writer->makeVideoInput(videoSettings()), writer->makeAudioInput(audioSettings(1)),
          writer->makeAudioInput(audioSettings(2)),
          writer->makeVideoInput(videoSettings(VideoCodec::HEVC, 3840, 2160, 60))}) {
        EXPECT_TRUE(writer->canAddInput(*input));
    }
}

TEST_P(RefusedInput, CanAddInputIsFalse) {
    QTemporaryDir dir;
    auto writer = makeWriter(dir.filePath("a.mov"));
    auto other = makeWriter(dir.filePath("b.mov"));
    // The set-up runs before the question is asked, as several cases add inputs or start the
    // writer first. Both writers stay alive until the check is done.
    auto input = GetParam().make(*writer, *other);
    EXPECT_FALSE(writer->canAddInput(*input));
}

INSTANTIATE_TEST_SUITE_P(
    Inputs, RefusedInput,
    ::testing::Values(
        InputCase{"AddedTwice",
                  [](MovieWriter& w, MovieWriter&) {
                      auto in = w.makeVideoInput(videoSettings());
                      w.addInput(in);
                      return in;
                  }},
        InputCase{"SecondVideoTrack",
                  [](MovieWriter& w, MovieWriter&) {
                      // Both inputs have the same settings, so the track that is already there is
                      // what makes the second one unacceptable.
                      w.addInput(w.makeVideoInput(videoSettings()));
                      return w.makeVideoInput(videoSettings());
                  }},
        InputCase{"MadeByAnotherWriter",
                  [](MovieWriter&, MovieWriter& o) { return o.makeVideoInput(videoSettings()); }},
        InputCase{"AfterStartWriting",
                  [](MovieWriter& w, MovieWriter&) {
                      // A video input is added first so that the writer has something to write.
                      // The late input is audio, so it can't be refused for being a second video
                      // track.
                      w.addInput(w.makeVideoInput(videoSettings()));
                      w.startWriting();
                      return w.makeAudioInput(audioSettings(1));
                  }},
        InputCase{"OddWidth",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeVideoInput(withVideo([](auto& s) { s.width = 321; }));
                  }},
        InputCase{"NoBitRate",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeVideoInput(withVideo([](auto& s) { s.averageBitRate = 0; }));
                  }},
        InputCase{"NoKeyFrameInterval",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeVideoInput(withVideo([](auto& s) { s.maxKeyFrameInterval = 0; }));
                  }},
        InputCase{"ProfileForHevc",
                  [](MovieWriter& w, MovieWriter&) {
                      // HEVC alone is accepted, as the test above shows. It is the pairing with an
                      // H.264 profile that has to be refused.
                      return w.makeVideoInput(withVideo([](auto& s) {
                          s.codec = VideoCodec::HEVC;
                          s.profileLevel = kVideoProfileH264HighAutoLevel;
                      }));
                  }},
        InputCase{"PcmTrack",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeAudioInput(withAudio([](auto& s) { s.formatID = kAudioFormatLinearPCM; }));
                  }},
        InputCase{"ThreeChannels",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeAudioInput(withAudio([](auto& s) { s.numberOfChannels = 3; }));
                  }},
        InputCase{"OddSampleRate",
                  [](MovieWriter& w, MovieWriter&) {
                      return w.makeAudioInput(withAudio([](auto& s) { s.sampleRate = 12345; }));
                  }}),
    [](const auto& info) { return std::string(info.param.name); });

// A real-time producer faster than the encoder: readiness turns false when the queue is full,
// appends are refused then (never waiting), and every accepted frame ends up in the file.
TEST(MovieWriterRealTime, FullVideoQueueRefusesAndKeepsWhatItTook) {
    QTemporaryDir dir;
    const QString path = dir.filePath("flood.mov");
    Running r = startVideoWriter(path, 1280, 720);
    ASSERT_NE(r.writer, nullptr);
    // One picture is made once and shared by all the samples, each with its own time. Producing a
    // frame then costs next to nothing, and the loop can outrun the encoder.
    const SampleBufferRef picture = Synthetic::videoFrame(1280, 720, hostTime(0), 1);
    int accepted = 0;
    int refusedWhileNotReady = 0;
    for (int i = 0; i < 200; ++i) {
        // Readiness is read before the append, and the encoder may free a place between the two
        // calls. An append can therefore succeed after readiness was false, so the count takes in
        // just those turns where both said no.
        const bool ready = r.video->isReadyForMoreMediaData();
        const bool taken = r.video->append(Synthetic::videoFrameSharing(*picture, hostTime(i / 60.0)));
        accepted += taken;
        if (!ready && !taken)
            ++refusedWhileNotReady;
    }
    EXPECT_GT(refusedWhileNotReady, 0) << "the queue never filled";
    // The number accepted depends on how fast the encoder empties the queue meanwhile, so the test
    // sets bounds and no exact figure.
    EXPECT_LT(accepted, 200);
    EXPECT_GE(accepted, 8);
    // The last frame offered is at 199/60 s, about 3.317, and the session ends at 200/60 s, about
    // 3.333. No accepted frame falls outside the session, which the packet count below relies on.
    r.writer->endSession(hostTime(200 / 60.0));
    ASSERT_TRUE(finishAndWait(*r.writer).called);
    ASSERT_EQ(r.writer->status(), WriterStatus::Completed);
    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    // Each encoded frame is one packet in the file, so a smaller count would mean that an accepted
    // frame was lost.
    EXPECT_EQ(movie->firstOf("video")->packets.size(), size_t(accepted));
}

TEST(MovieWriterRealTime, FullAudioQueueRefuses) {
    QTemporaryDir dir;
    auto writer = makeWriter(dir.filePath("audio-flood.mov"));
    auto mic = writer->makeAudioInput(audioSettings(1));
    writer->addInput(mic);
    ASSERT_TRUE(writer->startWriting());
    writer->startSession(hostTime(0));
    const auto silence = [](double) { return 0.0f; };
    bool sawNotReady = false;
    int accepted = 0;
    // 30 s of sound offered in no time; the queue holds about one second.
    const SampleBufferRef buffer = Synthetic::audioBuffer(48000, 1, false, hostTime(0), 0, 480, silence);
    // The buffers are built before the first append, so the loop that offers them does nothing
    // slow that would give the writer time to catch up. Each holds 480 samples, 0.01 s at 48000
    // Hz, so 3000 of them make up the 30 s.
    std::vector<SampleBufferRef> buffers;
    for (int k = 0; k < 3000; ++k)
        buffers.push_back(SampleBuffer::copyWithNewTiming(
            *buffer,
            {SampleTimingInfo{MediaTime::make(1, 48000), hostTime(k * 0.01), MediaTime::invalid()}}));
    for (const SampleBufferRef& b : buffers) {
        // Once seen, the false reading is kept, since the queue may have room again by the end of
        // the loop.
        sawNotReady = sawNotReady || !mic->isReadyForMoreMediaData();
        accepted += mic->append(b);
    }
    EXPECT_TRUE(sawNotReady);
    EXPECT_LT(accepted, 3000);
    // The test is about what the queue accepts, so the file is abandoned and not finished.
    writer->cancelWriting();
}

// Samples appended before the session's start time is known, or to a writer that was never
// started, are refused rather than misplaced.
TEST(MovieWriterRealTime, RefusesSamplesOutsideAWritingSession) {
    // Takes one input through its states in order. The first three appends offer the same picture
    // at the same time, so the writer's state alone explains why two are refused and the third is
    // taken.
    QTemporaryDir dir;
    auto writer = makeWriter(dir.filePath("early.mov"));
    auto video = writer->makeVideoInput(videoSettings());
    writer->addInput(video);
    EXPECT_FALSE(video->append(Synthetic::videoFrame(320, 240, hostTime(0), 0))) << "not started";
    ASSERT_TRUE(writer->startWriting());
    EXPECT_FALSE(video->append(Synthetic::videoFrame(320, 240, hostTime(0), 0))) << "no session yet";
    writer->startSession(hostTime(0));
    EXPECT_TRUE(video->append(Synthetic::videoFrame(320, 240, hostTime(0), 0)));
    video->markAsFinished();
    // The time has moved on to 0.1 s, so the frame isn't a repeat of the one already taken; being
    // marked as finished is what rules it out.
    EXPECT_FALSE(video->append(Synthetic::videoFrame(320, 240, hostTime(0.1), 1))) << "marked as finished";
    ASSERT_TRUE(finishAndWait(*writer).called);
    EXPECT_EQ(writer->status(), WriterStatus::Completed);
}

namespace {

// Records noise frames (which hardly compress) into `path` until the writer fails, then checks
// what a caller sees. Returns what went wrong, or nothing. Uses no test macros, so that a child
// process can run it.
std::string recordUntilWriteFails(const QString& path, const QString& messageStart) {
    // The failure is expected later, while frames are being written. A writer that can't even
    // start is therefore reported as a wrong outcome, with its own error text.
    Running r = startVideoWriter(path, 640, 480);
    if (!r.writer)
        return "the writer did not start: " + r.startError;
    int frame = 0;
    // Keeps polling until the writer fails or 60 seconds pass. The status is looked at first on
    // each turn, so no more frames are made once the failure shows.
    const bool failed = waitFor(
        [&] {
            if (r.writer->status() == WriterStatus::Failed)
                return true;
            if (r.video->isReadyForMoreMediaData()) {
                // The frame number is both the time, at 30 per second, and the noise seed. The
                // result of append is ignored because the writer may fail between the readiness
                // check and this call; the next turn then sees the status.
                r.video->append(Synthetic::noiseFrame(640, 480, hostTime(frame / 30.0), frame));
                ++frame;
            }
            return false;
        },
        std::chrono::seconds(60));
    if (!failed)
        return "no failure after " + std::to_string(frame) + " frames";
    // Reads the error afresh on each call, since the message is checked again after finishing to
    // see that it hasn't changed.
    const auto message = [&] { return r.writer->error() ? r.writer->error()->message : QString(); };
    if (!message().startsWith(messageStart))
        return "unexpected message: " + message().toStdString();
    if (r.video->isReadyForMoreMediaData() ||
        r.video->append(Synthetic::noiseFrame(640, 480, hostTime(1000), 1)))
        return "the failed writer still takes frames";
    // A recorder that doesn't know about the failure would end its session and finish as usual.
    // Both calls must be harmless: the completion runs, and the status and message stay as they
    // were.
    r.writer->endSession(hostTime(frame / 30.0));
    if (!finishAndWait(*r.writer).called)
        return "finishing did not complete";
    if (r.writer->status() != WriterStatus::Failed || !message().startsWith(messageStart))
        return "finishing changed the outcome: " + message().toStdString();
    return {};
}

// How a write comes to fail part-way through a recording, and what the message starts with.
struct WriteFailureCase {
    const char* name;
    const char* messageStart;
    // Runs in a child process: sets the failure up for files in `dir`; false when this machine
    // can't.
    std::function<bool(const QString& dir)> arrange;
};

void PrintTo(const WriteFailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WriteFailure : public ::testing::TestWithParam<WriteFailureCase> {};

// The child's exit code for "can't be set up here". It has to differ from 0 for success and 1 for
// failure, so that the parent can skip the test.
constexpr int kCantArrange = 77;

} // namespace

// The disk fills up while recording: the writer fails with a message saying so, refuses
// further samples, finishing still runs its completion, and other files are left alone. Each
// case runs in a child process, so that its limits end with it.
TEST_P(WriteFailure, FailsWithMessageAndStillCompletes) {
    const WriteFailureCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // After the fork the two processes no longer share memory, so the child sends its failure text
    // through this pipe for the parent to report.
    int report[2];
    ASSERT_EQ(pipe(report), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit on each path. Returning would make it carry on with the
    // remaining tests as a second test process, and an ordinary return would also run the
    // destructor of `dir` and delete the folder the parent still owns.
    if (child == 0) {
        close(report[0]);
        if (!c.arrange(dir.path()))
            _exit(kCantArrange);
        // Written after arrange, so that the file lies wherever the case has put the contents of
        // `dir`, next to the movie. The 9 is the length of "untouched".
        const QString neighbour = dir.filePath("neighbour.txt");
        {
            QFile file(neighbour);
            if (!file.open(QIODevice::WriteOnly) || file.write("untouched") != 9)
                _exit(kCantArrange);
        }
        std::string failure =
            recordUntilWriteFails(dir.filePath("movie.mov"), QString::fromUtf8(c.messageStart));
        QFile file(neighbour);
        // The neighbour is compared just when the recording went as expected, so an earlier
        // failure text isn't overwritten.
        if (failure.empty() && (!file.open(QIODevice::ReadOnly) || file.readAll() != "untouched"))
            failure = "another file on the disk was damaged";
        [[maybe_unused]] const ssize_t n = write(report[1], failure.data(), failure.size());
        _exit(failure.empty() ? 0 : 1);
    }
    // The parent gives up its own writing end. While any copy of it stays open, the loop below
    // would never see the end of the pipe and would wait for ever.
    close(report[1]);
    std::string failure;
    char buffer[512];
    // Reads in pieces of up to 512 bytes until the child closes its end. This comes before waitpid
    // because a child blocked on a full pipe could never exit.
    for (ssize_t n; (n = read(report[0], buffer, sizeof buffer)) > 0;)
        failure.append(buffer, size_t(n));
    close(report[0]);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // False when a signal ended the child, for example after a crash. The exit code below has a
    // meaning just for a normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << "the child died";
    if (WEXITSTATUS(status) == kCantArrange)
        GTEST_SKIP() << "this machine can't arrange the failure";
    EXPECT_EQ(WEXITSTATUS(status), 0) << failure;
    EXPECT_EQ(failure, "");
}

// Both limits are a few hundred kilobytes, so noise frames of 640 by 480 reach them soon after the
// recording starts.
INSTANTIATE_TEST_SUITE_P(
    Failures, WriteFailure,
    ::testing::Values(WriteFailureCase{"DiskFull", "The disk is full",
                                       [](const QString& d) { return TinyDisk::mount(d, "400k"); }},
                      WriteFailureCase{"FileSizeLimit", "The recording “movie.mov” grew larger",
                                       [](const QString&) {
                                           // A cap on every file this process writes.
                                           signal(SIGXFSZ, SIG_IGN);
                                           // Going over the limit normally ends the process with
                                           // SIGXFSZ. With that signal ignored the write fails
                                           // with EFBIG instead, and the writer gets an ordinary
                                           // error to report.
                                           rlimit limit{};
                                           getrlimit(RLIMIT_FSIZE, &limit);
                                           // Lowers the soft limit to 307200 bytes and keeps the
                                           // hard limit that getrlimit returned, so no special
                                           // rights are needed. The neighbour file's 9 bytes stay
                                           // well below it.
                                           limit.rlim_cur = 300 * 1024;
                                           return setrlimit(RLIMIT_FSIZE, &limit) == 0;
                                       }}),
    [](const auto& info) { return std::string(info.param.name); });

// Cancelling stops at once with frames still queued; the inputs refuse samples afterwards and
// a later finish still completes without writing.
TEST(MovieWriterFaults, CancelStopsAtOnce) {
    QTemporaryDir dir;
    const QString path = dir.filePath("cancel.mov");
    Running r = startVideoWriter(path, 1280, 720);
    ASSERT_NE(r.writer, nullptr);
    const SampleBufferRef picture = Synthetic::videoFrame(1280, 720, hostTime(0), 1);
    // The frames share one picture, so they are offered faster than they can be encoded and some
    // should still be waiting when the cancel comes. Whether each was taken doesn't matter here.
    for (int i = 0; i < 20; ++i)
        r.video->append(Synthetic::videoFrameSharing(*picture, hostTime(i / 60.0)));
    r.writer->cancelWriting();
    EXPECT_EQ(r.writer->status(), WriterStatus::Cancelled);
    EXPECT_FALSE(r.video->isReadyForMoreMediaData());
    EXPECT_FALSE(r.video->append(Synthetic::videoFrameSharing(*picture, hostTime(1))));
    EXPECT_TRUE(finishAndWait(*r.writer).called);
    // Finishing ran its completion but must not turn a cancelled recording into a completed one.
    EXPECT_EQ(r.writer->status(), WriterStatus::Cancelled);
    // Removing succeeds just if the file exists, so this also shows that cancelling leaves it in
    // place.
    EXPECT_TRUE(QFile::remove(path)) << "the caller deletes the abandoned file";
}

// Dropping a writer in the middle of a recording, while its inputs live on elsewhere.
TEST(MovieWriterFaults, DestructionWithoutFinishIsSafe) {
    QTemporaryDir dir;
    Running r = startVideoWriter(dir.filePath("dropped.mov"));
    ASSERT_NE(r.writer, nullptr);
    for (int i = 0; i < 10; ++i)
        r.video->append(Synthetic::videoFrame(320, 240, hostTime(i / 30.0), i));
    // Destroys the writer while r.video keeps the input alive. From here on the input has to
    // answer by itself, as the writer it belonged to is gone.
    r.writer.reset();
    EXPECT_FALSE(r.video->isReadyForMoreMediaData());
    EXPECT_FALSE(r.video->append(Synthetic::videoFrame(320, 240, hostTime(1), 0)));
}

// The last owner may release the writer inside its completion, on the writer's own thread.
TEST(MovieWriterFaults, ReleasedInsideItsCompletion) {
    QTemporaryDir dir;
    Running r = startVideoWriter(dir.filePath("self.mov"));
    ASSERT_NE(r.writer, nullptr);
    ASSERT_TRUE(r.video->append(Synthetic::videoFrame(320, 240, hostTime(0), 0)));
    // Ownership moves from the unique_ptr to a shared_ptr, so that the completion can hold the
    // writer as well as the test.
    std::shared_ptr<MovieWriter> shared(std::move(r.writer));
    auto released = std::make_shared<std::atomic<bool>>(false);
    // The extra level of pointer lets the completion give up its share: the captured `holder` is
    // const inside the lambda, but the pointer it leads to can be reset.
    auto holder = std::make_shared<std::shared_ptr<MovieWriter>>(shared);
    shared->finishWriting([holder, released] {
        EXPECT_EQ((*holder)->status(), WriterStatus::Completed);
        // The writer has two owners, this one and `shared`. Whichever is reset second destroys it;
        // when that happens here, the destructor runs inside the writer's own callback and must
        // not wait for that callback to end.
        holder->reset();
        // Set after the reset, so the test learns that giving up the writer returned and didn't
        // hang. The flag is shared with the lambda and doesn't depend on the writer's lifetime.
        released->store(true);
    });
    shared.reset();
    EXPECT_TRUE(waitFor([&] { return released->load(); }));
}
