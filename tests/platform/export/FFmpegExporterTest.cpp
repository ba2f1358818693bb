/*
 * Exports small generated movies through real sessions and inspects the files that come out. Each
 * test makes a source in its own temporary folder, builds a request from it and runs a session to
 * its end, mostly through runToEnd(). It then checks the outcome and probes or decodes the result.
 * Many tests also compare the folder's complete file list, which shows that no temporary or
 * partial file stays behind. The tests for cancelling and destroying start the session themselves,
 * because they have to step in while it is running.
 */
#include "platform/export/FFmpegExportSession.h"
#include "platform/export/FFmpegMovieExporter.h"

#include "ExportTestSupport.h"
#include "TestMovies.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testmovies;

namespace {

class FFmpegExporterTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }

    // makeMovie() returns a description of what went wrong, or an empty string on success. The
    // path is returned in either case, so a failure here is followed by a failing export.
    QString recording(const QString& name, const MovieSpec& spec = {}) {
        QString file = path(name);
        QString problem = makeMovie(file, spec);
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
        return file;
    }

    ExportRequest request(const QString& source, const QString& destination,
                          std::optional<TimeRange> range = std::nullopt) const {
        ExportRequest r;
        r.source = source;
        r.destination = destination;
        r.range = range;
        return r;
    }

    // Includes hidden files, since a temporary file may start with a dot. The list is sorted by
    // name and leaves out folders, so tests can compare it as a whole.
    QStringList leftovers() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

TimeRange seconds(double start, double end) {
    return TimeRange{MediaTime::fromSeconds(start, 600), MediaTime::fromSeconds(end, 600)};
}

TEST_F(FFmpegExporterTest, UntrimmedExportCopiesTheVideoMixesTheAudioAndReplacesAnOlderFile) {
    QString source = recording("Lumora 1.mov", MovieSpec{.seconds = 2.0});
    QString out = path("Lumora 1.mp4");
    {
        // An export already at the destination has to be overwritten and must not make the session
        // fail.
        QFile old(out);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("an older export");
    }
    FFmpegExportSession session(request(source, out));
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    ASSERT_EQ(result.outcome->status, ExportStatus::Completed)
        << (result.outcome->error ? result.outcome->error->message.toStdString() : "");
    // H.264 video that is neither trimmed nor too large is taken over without encoding it again.
    // The trim, scale and HEVC tests each break one of these conditions and expect false.
    EXPECT_TRUE(session.copiedVideo());

    MovieFacts facts = probe(out);
    ASSERT_TRUE(facts.readable);
    ASSERT_EQ(facts.count("video"), 1);
    EXPECT_EQ(facts.first("video")->codec, "h264");
    EXPECT_EQ(facts.first("video")->size, QSize(320, 240));
    ASSERT_EQ(facts.count("audio"), 1) << "one track mixing microphone and system audio";
    EXPECT_EQ(facts.first("audio")->codec, "aac");
    EXPECT_EQ(facts.first("audio")->channels, 2);
    EXPECT_NEAR(facts.duration, 2.0, 0.05);
    EXPECT_TRUE(indexAtFront(out));
    // The source is still there, and nothing but the finished export has been added.
    EXPECT_EQ(leftovers(), QStringList({"Lumora 1.mov", "Lumora 1.mp4"}));
}

TEST_F(FFmpegExporterTest, BothAudioTracksAreHeardInBothChannelsOfTheMix) {
    // A mono track at 440 Hz plays the microphone and a stereo track at 1000 Hz the system audio,
    // so each can be recognised by its frequency after mixing.
    QString source = recording("two tracks.mov", MovieSpec{.seconds = 2.0, .tones = {{440, 1}, {1000, 2}}});
    QString out = path("two tracks.mp4");
    FFmpegExportSession session(request(source, out));
    ASSERT_EQ(runToEnd(session).outcome->status, ExportStatus::Completed);

    std::vector<float> mix = decodeAudio(out);
    // More than 96000 floats, which is over one second of stereo at 48000 frames per second and
    // enough to measure the tones.
    ASSERT_GT(mix.size(), 48000u * 2);
    // lavfi's sine has amplitude 1/8; mono to stereo spreads the microphone at -3 dB.
    for (int channel : {0, 1}) {
        // The microphone should arrive at about 0.125 * 0.71 = 0.088, so 0.05 leaves room for
        // encoding losses but fails if the track is missing.
        EXPECT_GT(toneAmplitude(mix, channel, 440), 0.05) << "microphone, channel " << channel;
        EXPECT_GT(toneAmplitude(mix, channel, 1000), 0.05) << "system audio, channel " << channel;
        // No source contains 700 Hz. A high value here would mean that the measurement responds to
        // noise and not to the tones.
        EXPECT_LT(toneAmplitude(mix, channel, 700), 0.01) << "nothing else";
    }
}

// The name becomes part of the test's name, where GoogleTest accepts only letters, digits and
// underscores.
struct TrimCase {
    const char* name;
    double start;
    double end;
};

class FFmpegTrimTest : public FFmpegExporterTest, public ::testing::WithParamInterface<TrimCase> {};

TEST_P(FFmpegTrimTest, TrimmedExportCoversTheRangeFromItsFirstFrame) {
    constexpr int fps = 25;
    QString source = recording("ramp.mov", MovieSpec{.seconds = 2.0, .fps = fps, .picture = "ramp"});
    QString out = path("ramp (trimmed).mp4");
    const TrimCase& trim = GetParam();
    FFmpegExportSession session(request(source, out, seconds(trim.start, trim.end)));
    ExportRun result = runToEnd(session);
    ASSERT_EQ(result.outcome->status, ExportStatus::Completed)
        << (result.outcome->error ? result.outcome->error->message.toStdString() : "");
    // A cut can fall between key frames, where copied video could not start cleanly, so the
    // picture is encoded again.
    EXPECT_FALSE(session.copiedVideo());

    MovieFacts facts = probe(out);
    const double frame = 1.0 / fps;
    const double length = trim.end - trim.start;
    // The file and both of its tracks may differ from the range by one frame, 0.04 s at 25 frames
    // per second.
    EXPECT_NEAR(facts.duration, length, frame);
    ASSERT_TRUE(facts.first("video"));
    EXPECT_NEAR(facts.first("video")->duration, length, frame);
    ASSERT_TRUE(facts.first("audio"));
    EXPECT_NEAR(facts.first("audio")->duration, length, frame);

    // Frame n of the ramp has luma 16 + 4n (video range); the output's first frame must be the
    // frame shown at the range's start, not a key frame before it.
    int firstFrame = int(trim.start * fps + 1e-9);
    // Converting to full range removes the offset of 16 and stretches 219 steps to 255. A start at
    // 0.5 s is frame 12.5, so frame 12 is showing and 48 * 255 / 219 gives about 55.9.
    // Neighbouring frames are about 4.7 apart, so the tolerance of 1.5 tells them apart. The tiny
    // addition above keeps a product just below a whole number from losing a frame.
    double expected = (4.0 * firstFrame) * 255.0 / 219.0;
    EXPECT_NEAR(firstFrameLuma(out), expected, 1.5);
}

INSTANTIATE_TEST_SUITE_P(Ranges, FFmpegTrimTest,
                         ::testing::Values(TrimCase{"middle", 0.6, 1.4}, TrimCase{"from_start", 0.0, 1.0},
                                           TrimCase{"to_end", 1.2, 2.0}, TrimCase{"between_frames", 0.5, 1.3}),
                         [](const auto& info) { return std::string(info.param.name); });

// The expected size keeps the proportions within 1920 x 1080. For 2560 x 1600 the height is the
// limit: 1080 / 1600 = 0.675, and 2560 * 0.675 = 1728.
struct ScaleCase {
    const char* name;
    QSize source;
    QSize expected;
};

class FFmpegScaleTest : public FFmpegExporterTest, public ::testing::WithParamInterface<ScaleCase> {};

TEST_P(FFmpegScaleTest, LargePicturesAreScaledDownToFit1080p) {
    QString source =
        recording("big.mov", MovieSpec{.seconds = 0.4, .size = GetParam().source, .tones = {{440, 1}}});
    QString out = path("big.mp4");
    FFmpegExportSession session(request(source, out));
    ASSERT_EQ(runToEnd(session).outcome->status, ExportStatus::Completed);
    // A changed picture size rules out copying, even though the source is not trimmed.
    EXPECT_FALSE(session.copiedVideo());
    MovieFacts facts = probe(out);
    ASSERT_TRUE(facts.first("video"));
    EXPECT_EQ(facts.first("video")->codec, "h264");
    EXPECT_EQ(facts.first("video")->size, GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Sizes, FFmpegScaleTest,
                         ::testing::Values(ScaleCase{"uhd", {3840, 2160}, {1920, 1080}},
                                           ScaleCase{"sixteen_by_ten", {2560, 1600}, {1728, 1080}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(FFmpegExporterTest, HevcIsReencodedToH264) {
    // Untrimmed and at the default small size, so the codec is the only thing that prevents
    // copying.
    QString source = recording("hevc.mov", MovieSpec{.seconds = 0.5, .videoCodec = "libx265"});
    QString out = path("hevc.mp4");
    FFmpegExportSession session(request(source, out));
    ASSERT_EQ(runToEnd(session).outcome->status, ExportStatus::Completed);
    EXPECT_FALSE(session.copiedVideo());
    EXPECT_EQ(probe(out).first("video")->codec, "h264");
}

TEST_F(FFmpegExporterTest, RecordingsWithoutVideoOrWithoutAudioExportWhatTheyHave) {
    QString soundOnly = recording("sound.mov", MovieSpec{.seconds = 1.0, .videoCodec = ""});
    FFmpegExportSession audioSession(request(soundOnly, path("sound.mp4")));
    ASSERT_EQ(runToEnd(audioSession).outcome->status, ExportStatus::Completed);
    MovieFacts audio = probe(path("sound.mp4"));
    // A track the source lacks is left out of the export and not filled in with black pictures or
    // silence.
    EXPECT_EQ(audio.count("video"), 0);
    EXPECT_EQ(audio.count("audio"), 1);
    EXPECT_NEAR(audio.duration, 1.0, 0.05);

    QString silent = recording("silent.mov", MovieSpec{.seconds = 1.0, .tones = {}});
    // Trimmed as well, so the range from 0.2 to 0.8 s must give 0.6 s without any audio to go by.
    FFmpegExportSession videoSession(request(silent, path("silent.mp4"), seconds(0.2, 0.8)));
    ASSERT_EQ(runToEnd(videoSession).outcome->status, ExportStatus::Completed);
    MovieFacts video = probe(path("silent.mp4"));
    EXPECT_EQ(video.count("video"), 1);
    EXPECT_EQ(video.count("audio"), 0);
    EXPECT_NEAR(video.duration, 0.6, 1.0 / 30);
}

TEST_F(FFmpegExporterTest, ProgressRisesMonotonicallyAndReachesOneAtCompletion) {
    QString source = recording("long.mov", MovieSpec{.seconds = 4.0, .size = {640, 360}});
    FFmpegExportSession session(request(source, path("long (trimmed).mp4"), seconds(0.5, 3.5)));
    ExportRun result = runToEnd(session);
    ASSERT_EQ(result.outcome->status, ExportStatus::Completed);
    EXPECT_EQ(result.completions, 1);
    ASSERT_FALSE(result.progress.empty());
    // Equal neighbours are allowed, because the session is polled whether or not it has advanced
    // since the last sample.
    for (size_t i = 1; i < result.progress.size(); ++i)
        ASSERT_LE(result.progress[i - 1], result.progress[i]) << "sample " << i;
    EXPECT_GE(result.progress.front(), 0.0f);
    // The last sample is taken after the wait has ended, so progress must already be full once the
    // outcome is known.
    EXPECT_FLOAT_EQ(result.progress.back(), 1.0f);
}

// The expected text is the system's own wording for the error, so the message has to pass on the
// actual cause.
struct FailureCase {
    const char* name;
    const char* destination; // relative to the test folder
    const char* expectedText;
};

class FFmpegFailureTest : public FFmpegExporterTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(FFmpegFailureTest, AnUnwritableDestinationFailsWithTheReasonAndLeavesNothing) {
    QString source = recording("rec.mov", MovieSpec{.seconds = 0.5});
    {
        // An ordinary file named "file", so that "file/rec.mp4" uses it as if it were a folder. It
        // is made for both cases and therefore belongs to the expected leftovers.
        QFile blocker(path("file"));
        ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    }
    QString destination = path(GetParam().destination);
    FFmpegExportSession session(request(source, destination));
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    EXPECT_EQ(result.outcome->status, ExportStatus::Failed);
    ASSERT_TRUE(result.outcome->error);
    // The message must name the full destination as well as the cause.
    EXPECT_TRUE(result.outcome->error->message.contains(destination)) << result.outcome->error->message.toStdString();
    EXPECT_TRUE(result.outcome->error->message.contains(GetParam().expectedText))
        << result.outcome->error->message.toStdString();
    EXPECT_EQ(leftovers(), QStringList({"file", "rec.mov"}));
}

INSTANTIATE_TEST_SUITE_P(Destinations, FFmpegFailureTest,
                         ::testing::Values(FailureCase{"missing_folder", "no such folder/rec.mp4", "No such file"},
                                           FailureCase{"folder_is_a_file", "file/rec.mp4", "Not a directory"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A shared or synced recordings folder may hold links planted by someone else: at the name a
// temporary file used to have and at the export's own name. Nothing outside the folder changes.
TEST_F(FFmpegExporterTest, LinksPlantedAtTheExportsNamesAreNeverWrittenThrough) {
    QTemporaryDir outside;
    const QString victim = outside.filePath("victim");
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("precious");
    }
    const QString source = recording("rec.mov", MovieSpec{.seconds = 0.5});
    // QFile::link() takes the target first, so both names in the recordings folder now lead to the
    // victim. Writing through either of them would change its contents.
    ASSERT_TRUE(QFile::link(victim, path(".rec.mp4.part")));
    ASSERT_TRUE(QFile::link(victim, path("rec.mp4")));

    FFmpegExportSession session(request(source, path("rec.mp4")));
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    EXPECT_EQ(result.outcome->status, ExportStatus::Completed);

    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("precious"));
    // The victim is still the only file there, so nothing was created beside it either.
    EXPECT_EQ(QDir(outside.path()).entryList(QDir::Files), QStringList({"victim"}));
    const QFileInfo exported(path("rec.mp4"));
    EXPECT_FALSE(exported.isSymLink()) << "the link is replaced, not followed";
    EXPECT_GT(exported.size(), 0);
    // The planted link must be the only match and still be in place: the export neither uses that
    // name nor clears it away.
    EXPECT_EQ(QDir(m_dir.path()).entryList({"*.part"}, QDir::Files | QDir::Hidden),
              QStringList({".rec.mp4.part"}))
        << "no temporary file of ours is left";
}

// A recording cut short on disk (a crash, a full disk) whose index is intact at the front: the
// export keeps what can be read and says how much that is, for a whole and a trimmed export.
TEST_F(FFmpegExporterTest, ADamagedSourceExportsWhatCanBeReadAndReportsTheShortfall) {
    const QString intact =
        recording("intact.mov", MovieSpec{.seconds = 5.0, .size = {320, 240}, .tones = {{440, 1}}});
    const QString source = path("cut.mov");
    int exitCode = -1;
    // Repackages the movie without encoding it again and moves the index to the front. Cutting the
    // end then loses only media data, and the file can still be opened.
    run("ffmpeg", {"-v", "error", "-y", "-i", intact, "-c", "copy", "-movflags", "+faststart", source},
        &exitCode);
    ASSERT_EQ(exitCode, 0);
    ASSERT_TRUE(indexAtFront(source));
    {
        QFile cut(source);
        // Keeps 60 percent of the bytes, roughly the first 3 of 5 seconds. Bytes are not spread
        // evenly over time, so the damage is only expected somewhere between 1.5 and 4.5 s.
        ASSERT_TRUE(cut.resize(cut.size() * 6 / 10));
    }
    const struct {
        const char* name;
        std::optional<TimeRange> range;
        double requested;
    } cases[] = {{"whole", std::nullopt, 5.0}, {"trimmed 1-5 s", seconds(1.0, 5.0), 4.0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QString out = path(QStringLiteral("cut %1.mp4").arg(c.name));
        FFmpegExportSession session(request(source, out, c.range));
        ExportRun result = runToEnd(session);
        ASSERT_TRUE(result.outcome);
        ASSERT_EQ(result.outcome->status, ExportStatus::Completed);
        ASSERT_TRUE(result.outcome->shortfall) << "reported as a plain success";
        const ExportShortfall& s = *result.outcome->shortfall;
        EXPECT_DOUBLE_EQ(s.requestedSeconds, c.requested);
        EXPECT_GT(s.damagedAfter, 1.5);
        EXPECT_LT(s.damagedAfter, 4.5);
        // damagedAfter counts from the start of the recording, exportedSeconds from the start of
        // the range. With damage after 3.0 s, the whole export has 3.0 s and the one trimmed to
        // 1-5 s has 2.0 s.
        EXPECT_NEAR(s.exportedSeconds, s.damagedAfter - (c.range ? 1.0 : 0.0), 1e-9);
        EXPECT_NEAR(probe(out).duration, s.exportedSeconds, 0.25)
            << "the file is as long as reported, not padded";
    }

    // The undamaged recording is the counterpart: a shortfall must not be reported when everything
    // could be read.
    FFmpegExportSession whole(request(intact, path("intact.mp4")));
    ExportRun result = runToEnd(whole);
    ASSERT_TRUE(result.outcome);
    EXPECT_EQ(result.outcome->status, ExportStatus::Completed);
    EXPECT_FALSE(result.outcome->shortfall) << "an intact recording has none";
}

TEST_F(FFmpegExporterTest, ASourceThatIsNoMovieFailsWithAMessage) {
    QString source = path("junk.mov");
    {
        QFile junk(source);
        ASSERT_TRUE(junk.open(QIODevice::WriteOnly));
        // The file exists and can be read, so the failure comes from its contents and not from a
        // missing source.
        junk.write(QByteArray(4096, 'x'));
    }
    FFmpegExportSession session(request(source, path("junk.mp4")));
    ExportRun result = runToEnd(session);
    ASSERT_EQ(result.outcome->status, ExportStatus::Failed);
    ASSERT_TRUE(result.outcome->error);
    EXPECT_TRUE(result.outcome->error->message.contains("Could not open the recording"));
    EXPECT_FALSE(QFile::exists(path("junk.mp4")));
}

TEST_F(FFmpegExporterTest, CancellingEndsTheExportAndRemovesThePartialFile) {
    QString source = recording("long.mov", MovieSpec{.seconds = 20.0, .size = {640, 360}, .tones = {{440, 1}}});
    QString out = path("long (trimmed).mp4");
    FFmpegExportSession session(request(source, out, seconds(0.0, 19.0)));
    // Atomic because the completion may run on another thread while this one polls. Both variables
    // are declared after the session and captured by reference, so the test waits for the
    // completion before it ends.
    std::atomic<int> completions{0};
    std::atomic<int> status{-1};
    session.start([&](const ExportOutcome& outcome) {
        status = int(outcome.status);
        ++completions;
    });
    // Cancelling only after some progress means that the export is under way. The wait also ends
    // on a completion, so a session that fails early shows up in the status check and does not use
    // up the minute.
    ASSERT_TRUE(waitFor([&] { return session.progress() > 0.0f || completions > 0; }, std::chrono::seconds(60)));
    session.cancel();
    // The completion is awaited and not expected at once, since cancel() may return before the
    // session has wound down.
    ASSERT_TRUE(waitFor([&] { return completions > 0; }, std::chrono::seconds(60)));
    EXPECT_EQ(status.load(), int(ExportStatus::Cancelled));
    EXPECT_EQ(leftovers(), QStringList({"long.mov"}));
}

TEST_F(FFmpegExporterTest, DestroyingARunningSessionCancelsItAndLeavesNoFile) {
    QString source = recording("long.mov", MovieSpec{.seconds = 20.0, .size = {640, 360}, .tones = {{440, 1}}});
    // Declared outside the block because the completion writes to it while the session is being
    // destroyed. It starts at -1, so any reported status can be told from none.
    std::atomic<int> status{-1};
    {
        // Leaving this block destroys the session first and the exporter after it, the reverse of
        // their declaration.
        FFmpegMovieExporter exporter;
        std::unique_ptr<ExportSession> session = exporter.makeSession(request(source, path("long.mp4"), seconds(1, 19)));
        ASSERT_TRUE(session);
        session->start([&](const ExportOutcome& outcome) { status = int(outcome.status); });
        ASSERT_TRUE(waitFor([&] { return session->progress() > 0.0f || status >= 0; }, std::chrono::seconds(60)));
    }
    // There is no waiting here, so the test passes only if the destructor itself lets the export
    // finish cancelling.
    EXPECT_EQ(status.load(), int(ExportStatus::Cancelled)) << "the completion ran before the session was gone";
    EXPECT_EQ(leftovers(), QStringList({"long.mov"}));
}

} // namespace
