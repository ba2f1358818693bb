#include "platform/export/FFmpegExportSession.h"

#include "ExportTestSupport.h"
#include "TestMovies.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using namespace testmovies;

namespace {

constexpr int kFps = 30;
constexpr double kFrame = 1.0 / kFps;
constexpr double kGrid = 1.0 / 600; // the review window's trim points

// What ffprobe reads of an export's tracks: the header's durations beside the sum of the
// samples' durations, the first frame, the profile the file's parameter sets declare.
struct TrackFacts {
    QString profile;
    int bFrames = -1;
    double start = NAN;
    double duration = NAN;       // the track's header (after its edit list)
    double sampleDuration = 0;   // the sum of its samples' durations
    double firstPts = NAN;
    double firstDuration = NAN;
};

TrackFacts trackFacts(const QString& path, const char* selector) {
    TrackFacts facts;
    const QJsonObject probe =
        QJsonDocument::fromJson(run(QStringLiteral("ffprobe"),
                                    {"-v", "error", "-select_streams", selector, "-show_streams",
                                     "-show_entries", "packet=pts_time,duration_time", "-of", "json", path}))
            .object();
    const QJsonArray streams = probe.value("streams").toArray();
    if (streams.isEmpty())
        return facts;
    const QJsonObject s = streams.first().toObject();
    facts.profile = s.value("profile").toString();
    facts.bFrames = s.value("has_b_frames").toInt(-1);
    facts.start = s.value("start_time").toString().toDouble();
    facts.duration = s.value("duration").toString().toDouble();
    const QJsonArray packets = probe.value("packets").toArray();
    for (const QJsonValue& p : packets)
        facts.sampleDuration += p.toObject().value("duration_time").toString().toDouble();
    if (!packets.isEmpty()) {
        facts.firstPts = packets.first().toObject().value("pts_time").toString().toDouble();
        facts.firstDuration = packets.first().toObject().value("duration_time").toString().toDouble();
    }
    return facts;
}

// The file's length as GStreamer's discoverer and MediaInfo read it, in seconds (NaN when the tool
// says nothing).
double discovererSeconds(const QString& path) {
    const QByteArray text = run(QStringLiteral("gst-discoverer-1.0"), {path});
    const int at = text.indexOf("Duration: ");
    if (at < 0)
        return NAN;
    const QList<QByteArray> parts = text.mid(at + 10, 17).split(':'); // h:mm:ss.nnnnnnnnn
    return parts.size() == 3 ? parts[0].toDouble() * 3600 + parts[1].toDouble() * 60 + parts[2].toDouble() : NAN;
}

double mediaInfoSeconds(const QString& path, const char* kind) {
    bool ok = false;
    const double ms = run(QStringLiteral("mediainfo"), {QStringLiteral("--Inform=%1;%Duration%").arg(kind), path})
                          .trimmed()
                          .toDouble(&ok);
    return ok ? ms / 1000 : NAN;
}

// Where the source's frames start, and where its picture ends.
std::vector<double> frameStarts(const QString& path) {
    std::vector<double> starts;
    const QByteArray text = run(QStringLiteral("ffprobe"), {"-v", "error", "-select_streams", "v:0", "-show_entries",
                                                           "packet=pts_time,duration_time", "-of", "csv=p=0", path});
    for (const QByteArray& line : text.split('\n'))
        if (const QList<QByteArray> f = line.trimmed().split(','); f.size() == 2) {
            starts.push_back(f[0].toDouble());
            starts.push_back(f[0].toDouble() + f[1].toDouble()); // the end of the last one counts too
        }
    std::sort(starts.begin(), starts.end());
    starts.erase(std::unique(starts.begin(), starts.end(), [](double a, double b) { return std::fabs(a - b) < 1e-6; }),
                 starts.end());
    return starts;
}

double nearest(const std::vector<double>& starts, double t) {
    return *std::min_element(starts.begin(), starts.end(),
                             [&](double a, double b) { return std::fabs(a - t) < std::fabs(b - t); });
}

struct ConsistencyCase {
    const char* name;
    QSize size;
    double start = -1, end = -1; // untrimmed when negative
    double jitter = 0;           // frames off the rate's grid, as a recording's are
};

class ExportConsistencyTest : public ::testing::TestWithParam<ConsistencyCase> {
protected:
    QTemporaryDir m_dir;
};

// Every tool reads an export alike: one timeline from 0 with whole frames, the header's length
// the samples' length, the range asked for on the source's frames and no more, the sound ending
// with the picture, and the profile of the frames copied from the take. (Before: B-frames and no
// sample durations in a whole re-encode, a first frame of 1.7 ms and "Constrained Baseline" for a
// High take's smart cut, 35 ms past the range, the sound 10 ms past the picture untrimmed.)
TEST_P(ExportConsistencyTest, ToolsReadTheSameLengthsFramesAndProfile) {
    const ConsistencyCase& c = GetParam();
    const QString take = m_dir.filePath("take.mov");
    const QString out = m_dir.filePath("export.mp4");
    ASSERT_EQ(makeMovie(take, MovieSpec{.seconds = 4.0, .size = c.size, .fps = kFps, .keyFrameInterval = 30,
                                        .preset = QStringLiteral("veryfast"), .profile = QStringLiteral("high"),
                                        .jitter = c.jitter}),
              QString());
    const std::vector<double> starts = frameStarts(take);
    ASSERT_GT(starts.size(), 100u);
    // The range on the source's frames: each end at the nearest start of a frame.
    const double expected =
        c.start < 0 ? starts.back() - starts.front() : nearest(starts, c.end) - nearest(starts, c.start);
    ExportRequest request;
    request.source = take;
    request.destination = out;
    if (c.start >= 0)
        request.range = TimeRange{MediaTime::fromSeconds(c.start, 600), MediaTime::fromSeconds(c.end, 600)};
    FFmpegExportSession session(request);
    ExportRun result = runToEnd(session);
    ASSERT_TRUE(result.outcome);
    ASSERT_EQ(result.outcome->status, ExportStatus::Completed)
        << (result.outcome->error ? result.outcome->error->message.toStdString() : "");

    const TrackFacts video = trackFacts(out, "v:0");
    const TrackFacts audio = trackFacts(out, "a:0");
    EXPECT_EQ(video.profile, "High");
    EXPECT_EQ(video.bFrames, 0);
    EXPECT_NEAR(video.start, 0, 1e-4) << "no edit list shifting the picture";
    EXPECT_NEAR(video.firstPts, 0, 1e-4);
    EXPECT_NEAR(video.firstDuration, kFrame, 1e-3 + 2 * c.jitter) << "the first frame is a whole frame";
    EXPECT_NEAR(video.duration, video.sampleDuration, 1e-3) << "header and samples agree";
    EXPECT_NEAR(video.duration, expected, 1e-3) << "the range on the source's frames, no more";
    EXPECT_NEAR(audio.start, 0, 1e-3);
    EXPECT_LE(audio.duration, video.duration + 1e-3) << "no encoder padding past the picture";
    EXPECT_GE(audio.duration, video.duration - 1024.0 / 48000);
    // Tools of other makers read the same lengths (MediaInfo says whole milliseconds).
    constexpr double kToolRounding = 1.5e-3;
    EXPECT_NEAR(discovererSeconds(out), video.duration, kToolRounding) << "GStreamer";
    EXPECT_NEAR(mediaInfoSeconds(out, "Video"), video.duration, kToolRounding) << "MediaInfo";
    EXPECT_NEAR(mediaInfoSeconds(out, "Audio"), audio.duration, kToolRounding) << "MediaInfo";
}

INSTANTIATE_TEST_SUITE_P(
    Exports, ExportConsistencyTest,
    ::testing::Values(ConsistencyCase{"Copied", {320, 240}},
                      // Trim points a grid step before a key frame and between two frames.
                      ConsistencyCase{"SmartCutAtAKeyFrame", {320, 240}, 1.0 - kGrid, 2.5 + kGrid},
                      ConsistencyCase{"SmartCutBetweenFrames", {320, 240}, 0.5 + 7 * kGrid, 3.0 - 8 * kGrid},
                      ConsistencyCase{"SmartCutOfFramesOffTheGrid", {320, 240}, 0.9, 2.6, 0.006},
                      ConsistencyCase{"ReencodedWhole", {2560, 1440}},
                      ConsistencyCase{"ReencodedTrimmed", {2560, 1440}, 1.1, 1.9},
                      ConsistencyCase{"ReencodedFramesOffTheGrid", {2560, 1440}, 1.1, 1.9, 0.006}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
