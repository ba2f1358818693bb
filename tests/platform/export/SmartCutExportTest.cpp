/*
 * Exports trimmed ranges of generated movies and checks the results with outside tools: ffmpeg and
 * ffprobe for frames, stamps and warnings, and GStreamer as a second decoder. The source has key
 * frames at known places, so the tests can work out which frames must be copied bit for bit and
 * which were encoded again. Copied frames are compared by hash, the others by their likeness to
 * the source. Two further tests check that a failed or cancelled export leaves only the source in
 * the folder.
 */
#include "platform/export/FFmpegExportSession.h"

#include "ExportTestSupport.h"
#include "TestMovies.h"
#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace testmovies;

namespace {

constexpr int kFps = 30;
// The least likeness, on a scale where 1 means identical, that a re-encoded frame must have to its
// source frame.
constexpr double kMinSsim = 0.97;

struct Output {
    // Stays -1 for a process that crashed, which keeps it apart from a normal exit with code 0.
    int exitCode = -1;
    QByteArray text; // standard output and errors together
};

Output runMerged(const QString& program, const QStringList& arguments,
                 const QProcessEnvironment& environment = {}) {
    QProcess process;
    process.setProcessChannelMode(QProcess::MergedChannels);
    // With no environment given, the process inherits that of the test, as ffmpegWarnings relies
    // on.
    if (!environment.isEmpty())
        process.setProcessEnvironment(environment);
    process.start(program, arguments);
    process.waitForFinished(60'000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1, process.readAll()};
}

// One MD5 per decoded frame, in order.
QStringList frameHashes(const QString& path) {
    QStringList hashes;
    QByteArray text =
        run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-map", "0:v", "-f", "framemd5", "-"});
    // In framemd5 output the lines starting with '#' are headers, and the hash is the last field
    // of each comma-separated frame line.
    for (const QByteArray& line : text.split('\n'))
        if (!line.isEmpty() && !line.startsWith('#'))
            hashes << QString::fromLatin1(line.split(',').last().trimmed());
    return hashes;
}

// SSIM of each exported frame against the source frame `offset` frames after its own index.
std::vector<double> ssimAgainstSource(const QString& exported, const QString& source, int firstSourceFrame,
                                      const QString& statsFile) {
    // Both inputs get fresh stamps counted from zero, so that ssim pairs them by position and not
    // by their own times. With firstSourceFrame 15, exported frame 0 meets source frame 15. The
    // source runs on past the range, and shortest=1 ends the comparison with the export.
    QString graph = QStringLiteral("[0:v]setpts=N/(%1*TB)[a];[1:v]trim=start_frame=%2,setpts=N/(%1*TB)[b];"
                                   "[a][b]ssim=shortest=1:stats_file=%3")
                        .arg(kFps)
                        .arg(firstSourceFrame)
                        .arg(statsFile);
    run(QStringLiteral("ffmpeg"),
        {"-v", "error", "-i", exported, "-i", source, "-lavfi", graph, "-f", "null", "-"});
    std::vector<double> values;
    QFile stats(statsFile);
    // A missing stats file gives an empty list, which callers must check before they index it.
    if (!stats.open(QIODevice::ReadOnly))
        return values;
    for (const QByteArray& line : stats.readAll().split('\n')) {
        int at = line.indexOf("All:");
        // The value follows the four characters of "All:" and ends at the next space, before the
        // figure in dB.
        if (at >= 0)
            values.push_back(line.mid(at + 4).split(' ').first().toDouble());
    }
    return values;
}

// Reads one packet field, such as "pts" or "dts", in the order the packets are stored. That is
// decode order, so pts values may go up and down when frames are reordered.
std::vector<int64_t> videoTimestamps(const QString& path, const char* field) {
    QByteArray text =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        QStringLiteral("packet=%1").arg(field), "-of", "csv=p=0", path});
    std::vector<int64_t> stamps;
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty())
            stamps.push_back(line.trimmed().toLongLong());
    return stamps;
}

// Key frame indices of the source, by decode order (which is display order: no B-frames).
std::vector<int> keyFrames(const QString& path) {
    QByteArray text =
        run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                        "packet=flags", "-of", "csv=p=0", path});
    std::vector<int> keys;
    int index = 0;
    for (const QByteArray& line : text.split('\n'))
        if (!line.trimmed().isEmpty()) {
            // The flags of a key packet start with K. The index also counts the other packets, so
            // it can be used as a frame number.
            if (line.startsWith('K'))
                keys.push_back(index);
            ++index;
        }
    return keys;
}

QString ffmpegWarnings(const QString& path) {
    return QString::fromUtf8(
        runMerged(QStringLiteral("ffmpeg"), {"-nostdin", "-v", "warning", "-i", path, "-f", "null", "-"})
            .text);
}

// What GStreamer (the stack the review window plays with) says while parsing and decoding the
// picture: errors from anything, warnings from the parser and the decoder. (Its MP4 demuxer
// warns about boxes it does not know in any file FFmpeg writes, the source included.)
QString gstreamerComplaints(const QString& path) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Level 1 shows errors and level 2 adds warnings. The later entries raise the level just for
    // the named categories.
    environment.insert(
        QStringLiteral("GST_DEBUG"),
        QStringLiteral("*:1,h264parse:2,codecparsers_h264:2,baseparse:2,videodecoder:2,libav:2"));
    // Without this the log could carry colour codes, which would clutter the text shown when a
    // test fails.
    environment.insert(QStringLiteral("GST_DEBUG_NO_COLOR"), QStringLiteral("1"));
    Output out = runMerged(QStringLiteral("gst-launch-1.0"),
                           {"-q", "filesrc", QStringLiteral("location=%1").arg(path), "!", "qtdemux", "!",
                            "h264parse", "!", "avdec_h264", "!", "fakesink"},
                           environment);
    // A failed run is reported even if it printed nothing, so an empty result means both a zero
    // exit code and no complaints.
    if (out.exitCode != 0)
        return QStringLiteral("exit %1: %2").arg(out.exitCode).arg(QString::fromUtf8(out.text));
    return QString::fromUtf8(out.text).trimmed();
}

class SmartCutExportTest : public ::testing::Test {
protected:
    QString path(const QString& name) const { return m_dir.filePath(name); }
    // Hidden files are listed too, so a temporary file whose name starts with a dot also counts as
    // a leftover.
    QStringList leftovers() const { return QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden); }

    QTemporaryDir m_dir;
};

// The range is half open: frames(15, 105) runs from 0.5 s to 3.5 s and holds 90 frames.
TimeRange frames(int first, int pastLast) {
    return TimeRange{MediaTime::fromSeconds(double(first) / kFps, 600),
                     MediaTime::fromSeconds(double(pastLast) / kFps, 600)};
}

// The counter picture shows the frame number, which makes neighbouring frames differ enough for
// the tests to tell them apart.
MovieSpec recording(double seconds, int keyFrameInterval) {
    return MovieSpec{.seconds = seconds,
                     .fps = kFps,
                     .picture = QStringLiteral("counter"),
                     .keyFrameInterval = keyFrameInterval,
                     .preset = QStringLiteral("veryfast"),
                     .profile = QStringLiteral("high")};
}

TEST_F(SmartCutExportTest, TrimmedExportsDecodeCleanlyAndShowExactlyTheFramesOfTheRange) {
    struct Case {
        const char* what;
        MovieSpec source;
        int first, pastLast; // frames of the range
        VideoRoute route;
    };
    MovieSpec silent = recording(4, kFps);
    silent.tones.clear();
    // With key frames at 0, 30, 60 and 90, the range 15 to 105 copies frames 30 to 89 and encodes
    // 15 frames at each end. The range 35 to 55 holds no key frame, so nothing can be copied and
    // the whole of it is encoded.
    const Case cases[] = {
        {"cuts between key frames", recording(4, kFps), 15, 105, VideoRoute::SmartCut},
        {"key frames two seconds apart", recording(8, 2 * kFps), 10, 220, VideoRoute::SmartCut},
        {"a range at the very start", recording(4, kFps), 0, 75, VideoRoute::SmartCut},
        {"a range to the very end", recording(4, kFps), 40, 120, VideoRoute::SmartCut},
        {"a range that ends on a key frame", recording(4, kFps), 20, 90, VideoRoute::SmartCut},
        {"no key frame in the range", recording(4, kFps), 35, 55, VideoRoute::Encode},
        {"one frame", recording(4, kFps), 47, 48, VideoRoute::Encode},
        {"no audio track", silent, 15, 105, VideoRoute::SmartCut},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QString source = path(QStringLiteral("source %1.mov").arg(n));
        QString out = path(QStringLiteral("export %1.mp4").arg(n));
        ++n;
        QString problem = makeMovie(source, c.source);
        ASSERT_TRUE(problem.isEmpty()) << problem.toStdString();

        ExportRequest request{.source = source, .destination = out, .range = frames(c.first, c.pastLast)};
        FFmpegExportSession session(request);
        ExportRun result = runToEnd(session);
        ASSERT_TRUE(result.outcome);
        ASSERT_EQ(result.outcome->status, ExportStatus::Completed)
            << (result.outcome->error ? result.outcome->error->message.toStdString() : "");
        EXPECT_EQ(session.videoRoute(), c.route);

        EXPECT_EQ(ffmpegWarnings(out), QString());
        EXPECT_EQ(gstreamerComplaints(out), QString());

        // Looks for a neighbouring pair where the first stamp is not smaller than the second, so
        // equal stamps fail too. An empty list passes; the frame count further down catches that
        // case.
        auto increasing = [](const std::vector<int64_t>& stamps) {
            return std::adjacent_find(stamps.begin(), stamps.end(), std::greater_equal<>()) == stamps.end();
        };
        std::vector<int64_t> pts = videoTimestamps(out, "pts");
        EXPECT_TRUE(increasing(videoTimestamps(out, "dts")));
        if (c.route == VideoRoute::SmartCut) {
            EXPECT_TRUE(increasing(pts)) << "the joined stream reorders no frames";
        }
        // A fully encoded stream may store frames out of display order, so its stamps are sorted
        // first. After that only a repeated stamp can fail the check.
        std::sort(pts.begin(), pts.end());
        EXPECT_TRUE(increasing(pts)) << "two frames share a presentation time";

        // Copied frames are the source's bits; re-encoded ones look like the source frames they
        // stand for, and the first one is frame `first` rather than a neighbour.
        const int count = c.pastLast - c.first;
        QStringList exported = frameHashes(out);
        QStringList original = frameHashes(source);
        ASSERT_EQ(exported.size(), count);
        std::vector<double> ssim =
            ssimAgainstSource(out, source, c.first, path(QStringLiteral("ssim %1").arg(n)));
        ASSERT_EQ(int(ssim.size()), count);
        std::vector<int> keys = keyFrames(source);
        // Copying can start only at a key frame, because the frames after it build on it. It ends
        // at the last key frame not beyond the range, and the strict comparison lets a key frame
        // exactly at pastLast count: the range 20 to 90 copies up to frame 89.
        auto firstKey = std::find_if(keys.begin(), keys.end(), [&](int k) { return k >= c.first; });
        auto pastKey = std::find_if(keys.begin(), keys.end(), [&](int k) { return k > c.pastLast; });
        // On the Encode route both bounds equal pastLast, so no frame counts as copied. The
        // iterators are not read there, since firstKey may lie at the end of the list.
        int copyFrom = c.route == VideoRoute::SmartCut ? *firstKey : c.pastLast;
        int copyTo = c.route == VideoRoute::SmartCut ? *(pastKey - 1) : c.pastLast;
        int copied = 0;
        for (int i = 0; i < count; ++i) {
            int frame = c.first + i;
            if (frame >= copyFrom && frame < copyTo) {
                EXPECT_EQ(exported[i], original[frame]) << "copied frame " << frame;
                ++copied;
            } else {
                EXPECT_GE(ssim[size_t(i)], kMinSsim) << "re-encoded frame " << frame;
            }
        }
        // Guards against a loop that compared no hash at all because the copy range came out
        // empty.
        if (c.route == VideoRoute::SmartCut) {
            EXPECT_GT(copied, 0);
        }
        // Neighbouring frames can both score high, so a start that is one frame off might pass the
        // limit. Comparing with the frame before shows which fits better; a range starting at 0
        // has no such frame.
        if (c.first > 0) {
            std::vector<double> shifted =
                ssimAgainstSource(out, source, c.first - 1, path(QStringLiteral("shifted %1").arg(n)));
            ASSERT_FALSE(shifted.empty());
            EXPECT_LT(shifted[0], ssim[0]) << "the first frame is closer to the frame before the range";
        }
        if (!c.source.tones.empty()) {
            MovieFacts facts = probe(out);
            EXPECT_EQ(facts.count("audio"), 1);
            // The tolerance of 0.05 s leaves room for about two AAC frames of 1024 samples, each
            // some 21 ms long at 48 kHz.
            EXPECT_NEAR(facts.first("audio")->duration, double(count) / kFps, 0.05);
        }
    }
}

TEST_F(SmartCutExportTest, ATruncatedSourceFailsWithAMessageAndLeavesNothing) {
    QString source = path("cut short.mov");
    ASSERT_TRUE(makeMovie(source, recording(4, kFps)).isEmpty());
    QFile file(source);
    // makeMovie does not ask for the index at the front, so ffmpeg writes it last and cutting the
    // file in half removes it.
    ASSERT_TRUE(file.resize(file.size() / 2));
    QString out = path("cut short.mp4");
    FFmpegExportSession session(
        ExportRequest{.source = source, .destination = out, .range = frames(15, 105)});
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    EXPECT_EQ(result.outcome->status, ExportStatus::Failed);
    ASSERT_TRUE(result.outcome->error);
    EXPECT_TRUE(result.outcome->error->message.contains(QStringLiteral("cut short.mov")))
        << result.outcome->error->message.toStdString();
    EXPECT_EQ(leftovers(), QStringList({"cut short.mov"}));
}

TEST_F(SmartCutExportTest, CancellingASmartCutLeavesNothingBehind) {
    // A long head to re-encode before the first copied group, so the cancel lands inside it.
    QString source = path("long.mov");
    // Key frames lie at 0, 300 and 600, so a range starting at frame 1 has 299 frames to encode
    // before the first copy. The larger picture slows that work down further.
    MovieSpec spec = recording(24, 10 * kFps);
    spec.size = QSize(1280, 720);
    ASSERT_TRUE(makeMovie(source, spec).isEmpty());
    FFmpegExportSession session(
        ExportRequest{.source = source, .destination = path("long.mp4"), .range = frames(1, 700)});
    std::atomic<int> completions{0};
    std::optional<ExportOutcome> outcome;
    std::mutex mutex;
    session.start([&](const ExportOutcome& o) {
        // The outcome is stored before the counter goes up, and both under the lock, so a waiter
        // that sees the counter change finds the outcome set.
        std::lock_guard lock(mutex);
        outcome = o;
        ++completions;
    });
    // Waiting for progress makes sure the work has begun before cancel() is called. The second
    // condition ends the wait early if the export finishes or fails first.
    ASSERT_TRUE(
        waitFor([&] { return session.progress() > 0.0f || completions > 0; }, std::chrono::seconds(60)));
    session.cancel();
    ASSERT_TRUE(waitFor([&] { return completions > 0; }, std::chrono::seconds(60)));
    std::lock_guard lock(mutex);
    EXPECT_EQ(session.videoRoute(), VideoRoute::SmartCut);
    EXPECT_EQ(outcome->status, ExportStatus::Cancelled);
    EXPECT_EQ(leftovers(), QStringList({"long.mov"}));
}

} // namespace
