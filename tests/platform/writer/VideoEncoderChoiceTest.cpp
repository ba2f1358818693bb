#include "platform/writer/EncoderSpeedCache.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"
#include "platform/writer/VideoEncoderBenchmark.h"
#include "platform/writer/VideoEncoderChooser.h"

#include "SyntheticSamples.h"
#include "WriterTestSupport.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace WriterTest;

namespace {

bool machineHasEncoderDevice() {
    return !QDir(QStringLiteral("/dev/dri"))
                .entryList({QStringLiteral("renderD*")}, QDir::System)
                .isEmpty() ||
           QFile::exists(QStringLiteral("/dev/nvidia0"));
}

// The video stream's codec and the encoder named in its description, as ffprobe reads them.
QString ffprobeVideo(const QString& path) {
    QProcess probe;
    probe.start(QStringLiteral("ffprobe"),
                {QStringLiteral("-v"), QStringLiteral("error"), QStringLiteral("-select_streams"),
                 QStringLiteral("v:0"), QStringLiteral("-show_entries"),
                 QStringLiteral("stream=codec_name:stream_tags=encoder"), QStringLiteral("-of"),
                 QStringLiteral("csv=p=0"), path});
    if (!probe.waitForFinished(30000))
        return QStringLiteral("ffprobe did not finish");
    return QString::fromUtf8(probe.readAllStandardOutput()).trimmed();
}

// A second of pictures through a real writer made by a factory with this chooser.
QString recordSecond(const QString& path, VideoCodec codec, std::shared_ptr<VideoEncoderChooser> chooser) {
    FfmpegMovieWriterFactory factory(nullptr, std::move(chooser));
    auto created = factory.create(path, MovieFileType::QuickTimeMovie);
    if (!created)
        return created.error().message;
    MovieWriter& writer = *created.value();
    auto video = writer.makeVideoInput(videoSettings(codec));
    writer.addInput(video);
    if (!writer.startWriting())
        return writer.error()->message;
    writer.startSession(hostTime(0));
    for (int i = 0; i < 30; ++i)
        if (!appendWhenReady(*video, Synthetic::videoFrame(320, 240, hostTime(i / 30.0), i)))
            return QStringLiteral("frame %1 refused").arg(i);
    writer.endSession(hostTime(1.0));
    video->markAsFinished();
    if (!finishAndWait(writer).called || writer.status() != WriterStatus::Completed)
        return QStringLiteral("not finished");
    return {};
}

struct ChoiceCase {
    const char* name;
    VideoCodec codec;
    std::vector<VideoEncoderCandidate> candidates;
    std::string chosen;
    std::vector<const char*> passedOver; // in order, by encoder name
};

void PrintTo(const ChoiceCase& c, std::ostream* os) {
    *os << c.name;
}

class VideoEncoderChoiceTest : public ::testing::TestWithParam<ChoiceCase> {};

} // namespace

// A device encoder that cannot run here (no render node, no CUDA driver) or does not exist is
// passed over with its reason; FFmpeg's lossless ffvhuff encoder, opened on the NVENC path (pictures from
// system memory, options it does not know left aside), stands in for a device that works: the
// choice stops at the first candidate whose real encode gives packets.
TEST_P(VideoEncoderChoiceTest, TakesTheFirstCandidateWhoseProbeEncodesElseTheCpu) {
    const ChoiceCase& c = GetParam();
    const bool realDevices = c.candidates.empty();
    if (realDevices && machineHasEncoderDevice())
        GTEST_SKIP() << "this machine has an encoder device: the CPU is not the fallback here";
    VideoEncoderChooser chooser(
        [&](VideoCodec codec) { return realDevices ? videoEncoderCandidates(codec) : c.candidates; });
    const VideoEncoderSettings settings = videoSettings(c.codec, 640, 360, 60);
    const VideoEncoderChoice choice = chooser.choose(settings);
    EXPECT_EQ(choice.encoder.name, c.chosen);
    ASSERT_EQ(size_t(choice.passedOver.size()), c.passedOver.size())
        << choice.passedOver.join(" | ").toStdString();
    for (size_t i = 0; i < c.passedOver.size(); ++i)
        EXPECT_TRUE(
            choice.passedOver[int(i)].startsWith(QString::fromLatin1(c.passedOver[i]) + QStringLiteral(": ")))
            << choice.passedOver[int(i)].toStdString();

    const int probes = chooser.probesRun();
    EXPECT_EQ(chooser.choose(settings).encoder, choice.encoder);
    EXPECT_EQ(chooser.probesRun(), probes) << "the same settings are not probed twice";
    ASSERT_TRUE(chooser.chosen(settings));
    EXPECT_FALSE(chooser.chosen(videoSettings(c.codec, 1280, 720, 60))) << "another size is its own question";
}

INSTANTIATE_TEST_SUITE_P(
    Candidates, VideoEncoderChoiceTest,
    ::testing::Values(
        ChoiceCase{"MachineHevc", VideoCodec::HEVC, {}, "libx265", {"hevc_vaapi", "hevc_nvenc"}},
        ChoiceCase{"MachineH264", VideoCodec::H264, {}, "libx264", {"h264_vaapi", "h264_nvenc"}},
        ChoiceCase{"MissingEncoder",
                   VideoCodec::H264,
                   {{VideoEncoderKind::Nvenc, "no_such_encoder"}, softwareEncoder(VideoCodec::H264)},
                   "libx264",
                   {"no_such_encoder"}},
        ChoiceCase{"WorkingDeviceFirst",
                   VideoCodec::H264,
                   {{VideoEncoderKind::Nvenc, "ffvhuff"}, softwareEncoder(VideoCodec::H264)},
                   "ffvhuff",
                   {}},
        ChoiceCase{"AfterAFailingOne",
                   VideoCodec::HEVC,
                   {{VideoEncoderKind::Vaapi, "hevc_vaapi"},
                    {VideoEncoderKind::Nvenc, "ffvhuff"},
                    softwareEncoder(VideoCodec::HEVC)},
                   "ffvhuff",
                   {"hevc_vaapi"}},
        ChoiceCase{"CpuOnly", VideoCodec::HEVC, {softwareEncoder(VideoCodec::HEVC)}, "libx265", {}}),
    [](const auto& info) { return std::string(info.param.name); });

// The take is encoded by what was chosen, as ffprobe reads the file: the CPU's encoder on a
// machine without a device, the stand-in where one "works".
TEST(VideoEncoderChoiceTake, TheFileIsEncodedByTheChosenEncoder) {
    QTemporaryDir dir;
    if (!machineHasEncoderDevice()) {
        auto machine = std::make_shared<VideoEncoderChooser>();
        ASSERT_EQ(recordSecond(dir.filePath("hevc.mov"), VideoCodec::HEVC, machine), QString());
        EXPECT_EQ(ffprobeVideo(dir.filePath("hevc.mov")), QStringLiteral("hevc,libx265"));
        ASSERT_EQ(recordSecond(dir.filePath("h264.mov"), VideoCodec::H264, machine), QString());
        EXPECT_EQ(ffprobeVideo(dir.filePath("h264.mov")), QStringLiteral("h264,libx264"));
        EXPECT_EQ(machine->probesRun(), 4) << "each codec's two device encoders were tried once";
    }
    auto standIn = std::make_shared<VideoEncoderChooser>([](VideoCodec codec) {
        return std::vector<VideoEncoderCandidate>{{VideoEncoderKind::Nvenc, "ffvhuff"},
                                                  softwareEncoder(codec)};
    });
    ASSERT_EQ(recordSecond(dir.filePath("device.mov"), VideoCodec::H264, standIn), QString());
    EXPECT_EQ(ffprobeVideo(dir.filePath("device.mov")), QStringLiteral("ffvhuff,ffvhuff"));
}

// The calibration encode gives a figure in a bounded time and gives none when stopped; the
// figure is kept for this machine only.
TEST(VideoEncoderCalibration, MeasuresOnceAndKeepsTheFigureForThisMachine) {
    const VideoEncoderSettings settings = videoSettings(VideoCodec::H264, 640, 360, 60);
    std::atomic<bool> cancel{false};
    const auto started = std::chrono::steady_clock::now();
    const std::optional<double> fps = VideoEncoderBenchmark::measure(
        settings, softwareEncoder(VideoCodec::H264), cancel, {std::chrono::milliseconds(300), 240});
    ASSERT_TRUE(fps);
    EXPECT_GT(*fps, 1.0);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    cancel = true;
    EXPECT_FALSE(VideoEncoderBenchmark::measure(settings, softwareEncoder(VideoCodec::H264), cancel));
    EXPECT_FALSE(
        VideoEncoderBenchmark::measure(settings, {VideoEncoderKind::Nvenc, "no_such_encoder"}, cancel));

    QTemporaryDir dir;
    const QString file = dir.filePath("cache/encoder-speed.json");
    EncoderSpeedCache cache(file);
    EXPECT_FALSE(cache.lookup(settings));
    cache.store(settings, 35.5);
    EXPECT_EQ(EncoderSpeedCache(file).lookup(settings), 35.5);
    EXPECT_FALSE(cache.lookup(videoSettings(VideoCodec::HEVC, 640, 360, 60))) << "each preset its own";
    EXPECT_FALSE(cache.lookup(videoSettings(VideoCodec::H264, 640, 360, 30)));

    // Another computer's figures, as a home folder shared between machines holds them.
    QFile other(file);
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    QByteArray json = other.readAll();
    other.close();
    json.replace(EncoderSpeedCache::machine().toUtf8(), "another computer");
    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
    other.write(json);
    other.close();
    EXPECT_FALSE(cache.lookup(settings));

    ASSERT_TRUE(other.open(QIODevice::WriteOnly | QIODevice::Truncate));
    other.write("not json");
    other.close();
    EXPECT_FALSE(cache.lookup(settings)) << "an unreadable cache is measured again";
    cache.store(settings, 20);
    EXPECT_EQ(cache.lookup(settings), 20.0);
}

namespace {

// `count` pictures handed to a real writer as fast as it takes them, so that they wait for the
// encoder as a full-motion take's do on a busy machine.
void floodTake(const QString& path, const VideoEncoderSettings& settings, int count,
               const std::shared_ptr<VideoEncoderChooser>& chooser) {
    FfmpegMovieWriterFactory factory(nullptr, chooser);
    auto created = factory.create(path, MovieFileType::QuickTimeMovie);
    ASSERT_TRUE(created.ok());
    MovieWriter& writer = *created.value();
    auto video = writer.makeVideoInput(settings);
    writer.addInput(video);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(hostTime(0));
    const SampleBufferRef picture = Synthetic::videoFrame(settings.width, settings.height, hostTime(0), 1);
    for (int i = 0; i < count; ++i)
        ASSERT_TRUE(appendWhenReady(*video, Synthetic::videoFrameSharing(*picture, hostTime(i / 60.0))));
    writer.endSession(hostTime(count / 60.0));
    video->markAsFinished();
    ASSERT_TRUE(finishAndWait(writer).called);
    ASSERT_EQ(writer.status(), WriterStatus::Completed);
}

} // namespace

// A take whose pictures waited for the CPU's encoder tells the chooser the pace it kept; one
// too short to say much tells nothing.
TEST(VideoEncoderCalibration, ATakeThatKeptTheEncoderBusyLeavesItsPace) {
    QTemporaryDir dir;
    auto chooser = std::make_shared<VideoEncoderChooser>(
        [](VideoCodec codec) { return std::vector<VideoEncoderCandidate>{softwareEncoder(codec)}; });
    const VideoEncoderSettings settings = videoSettings(VideoCodec::H264, 640, 360, 60);
    floodTake(dir.filePath("short.mov"), settings, 100, chooser);
    EXPECT_FALSE(chooser->lastTakeThroughput(settings));

    floodTake(dir.filePath("busy.mov"), settings, 320, chooser);
    const std::optional<double> pace = chooser->lastTakeThroughput(settings);
    ASSERT_TRUE(pace);
    EXPECT_GT(*pace, 1.0);
    EXPECT_FALSE(chooser->lastTakeThroughput(videoSettings(VideoCodec::H264, 640, 360, 30)));
}
