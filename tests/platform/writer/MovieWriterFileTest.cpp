/*
 * Writes short movies through the writer from made-up frames and tones, then opens the finished
 * files with the probe helpers and checks tracks, timing and pixels. The tests share one order of
 * calls: create the writer, add its inputs, start writing, start the session, append, end the
 * session, finish, and only then read the file. Times go through hostTime, so 0 is the session's
 * start and negative times lie before it. Appends wait for readiness first, except where a refusal
 * is expected.
 */
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"
#include "WriterTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

using namespace WriterTest;

namespace {

// One row of the codec table: `name` becomes the test's suffix, `codec` goes into the settings,
// and the last two are compared with what the probe reads from the file.
struct CodecCase {
    const char* name;
    VideoCodec codec;
    const char* codecName;
    const char* profile;
};

// googletest finds this by name when it prints a parameter; without it a failure would show the
// struct as raw bytes.
void PrintTo(const CodecCase& c, std::ostream* os) {
    *os << c.name;
}

class TracksMatchSettings : public ::testing::TestWithParam<CodecCase> {};

// Keyframe distance in frames, at most.
int longestGop(const ProbedStream& video) {
    int longest = 0;
    int run = 0;
    for (const ProbedPacket& p : video.packets) {
        // A key frame counts as the first frame of its own run. Packets K P P K P give 1, 2, 3, 1,
        // 2, so the result is 3, the distance between the two key frames.
        run = p.key ? 1 : run + 1;
        longest = std::max(longest, run);
    }
    return longest;
}

} // namespace

// One video and two audio tracks, as a recording with microphone and system audio makes them:
// the file must carry exactly the settings, start at the session's start and end at its end.
TEST_P(TracksMatchSettings, VideoAndTwoAudioTracks) {
    const CodecCase c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath("tracks.mov");
    FfmpegMovieWriterFactory factory;
    auto created = factory.create(path, MovieFileType::QuickTimeMovie);
    ASSERT_TRUE(created.ok());
    // The reference points at the writer `created` holds, so `created` has to stay in scope until
    // the file has been checked.
    MovieWriter& writer = *created.value();

    const VideoEncoderSettings video = videoSettings(c.codec);
    auto videoIn = writer.makeVideoInput(video);
    auto micIn = writer.makeAudioInput(audioSettings(1));
    auto sysIn = writer.makeAudioInput(audioSettings(2));
    // The order of adding matters: the checks below expect video as stream 0, the microphone as
    // stream 1 and system audio as stream 2.
    for (const auto& input : {videoIn, micIn, sysIn}) {
        input->setExpectsMediaDataInRealTime(true);
        ASSERT_TRUE(writer.canAddInput(*input));
        writer.addInput(input);
    }
    // The streamed text is evaluated only when the assertion fails, so error() is not dereferenced
    // after a good start.
    ASSERT_TRUE(writer.startWriting()) << writer.error()->message.toStdString();
    EXPECT_EQ(writer.status(), WriterStatus::Writing);
    writer.startSession(hostTime(0));

    // 2.2 s of everything in time order, as a capture sends it; the session ends at 2.0 s. Audio
    // starts 50 ms before the session.
    const auto tone = [](double t) { return float(0.1 * std::sin(2 * M_PI * 440 * t)); };
    int frame = 0;
    // Each buffer holds 480 samples at 48000 Hz, which is 10 ms. The 225 buffers therefore run
    // from -0.05 s to 2.2 s, the last one starting at 2.19 s.
    for (int k = 0; k < 225; ++k) {
        const double t = -0.05 + k * 0.01;
        // Sends the frames due by this buffer's start before its audio, so the tracks advance
        // together. Frame 1, due at 0.033 s, goes out with the buffer at 0.04 s.
        for (; frame < 66 && frame / 30.0 <= t; ++frame)
            ASSERT_TRUE(
                appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(frame / 30.0), frame)));
        ASSERT_TRUE(
            appendWhenReady(*micIn, Synthetic::audioBuffer(48000, 1, false, hostTime(t), t, 480, tone)));
        ASSERT_TRUE(
            appendWhenReady(*sysIn, Synthetic::audioBuffer(48000, 2, false, hostTime(t), t, 480, tone)));
    }
    for (; frame < 66; ++frame)
        ASSERT_TRUE(
            appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(frame / 30.0), frame)));
    // Frames 60 to 65 carry times from 2.0 s on and have already been accepted by now, so the cut
    // has to apply to samples appended earlier.
    writer.endSession(hostTime(2.0));
    for (const auto& input : {videoIn, micIn, sysIn})
        input->markAsFinished();
    const Finished finished = finishAndWait(writer);
    ASSERT_TRUE(finished.called);
    EXPECT_FALSE(finished.onCallerThread);
    ASSERT_EQ(writer.status(), WriterStatus::Completed) << writer.error()->message.toStdString();

    std::string error;
    const auto movie = probeMovie(path, &error);
    ASSERT_TRUE(movie) << error;
    EXPECT_NE(movie->format.find("mov"), std::string::npos);
    ASSERT_EQ(movie->streams.size(), 3u);

    const ProbedStream& v = movie->streams[0];
    EXPECT_EQ(v.mediaType, "video");
    EXPECT_EQ(v.codec, c.codecName);
    EXPECT_EQ(v.width, 320);
    EXPECT_EQ(v.height, 240);
    EXPECT_EQ(v.profile, c.profile);
    EXPECT_EQ(v.videoDelay, 0) << "frames must not be reordered";
    // 66 frames were sent at 30 per second; those before 2.0 s are numbers 0 to 59.
    ASSERT_EQ(v.packets.size(), 60u) << "frames at or after the session's end are cut";
    for (const ProbedPacket& p : v.packets)
        EXPECT_DOUBLE_EQ(p.pts, p.dts) << "no frame reordering";
    EXPECT_TRUE(v.packets.front().key);
    EXPECT_LE(longestGop(v), video.maxKeyFrameInterval);
    EXPECT_NEAR(v.startTime, 0.0, 1e-4);
    // Frame 59 starts at 1.967 s, so it has to last 1/30 s to reach the end.
    EXPECT_NEAR(v.packets.back().pts + v.packets.back().duration, 2.0, 1e-4)
        << "the last frame lasts to the end";
    EXPECT_NEAR(v.duration, 2.0, 1e-3);

    const int channels[2] = {1, 2};
    // Stream 0 is the video, so the audio streams start at 1 and their expected channel counts sit
    // one index lower.
    for (int i = 1; i <= 2; ++i) {
        const ProbedStream& a = movie->streams[i];
        EXPECT_EQ(a.mediaType, "audio");
        EXPECT_EQ(a.codec, "aac");
        EXPECT_EQ(a.channels, channels[i - 1]);
        EXPECT_EQ(a.sampleRate, 48000);
        // The five buffers sent before the session must neither shift the track nor give it a
        // negative start.
        EXPECT_NEAR(a.startTime, 0.0, 1e-3);
        EXPECT_NEAR(a.duration, v.duration, 1.0 / 30) << "audio and video agree within a frame";
        EXPECT_NEAR(a.duration, 2.0, 1e-3) << "audio is cut at the session's end";
    }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TracksMatchSettings,
                         ::testing::Values(CodecCase{"H264", VideoCodec::H264, "h264", "High"},
                                           CodecCase{"HEVC", VideoCodec::HEVC, "hevc", "Main"}),
                         [](const auto& info) { return std::string(info.param.name); });

// Idle screens send no frames: each written frame keeps its capture time and lasts until the
// next, the last until the session's end; frames outside the session are not written.
TEST(MovieWriterVideo, VariableFrameRateKeepsCaptureTimes) {
    QTemporaryDir dir;
    const QString path = dir.filePath("vfr.mov");
    auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::QuickTimeMovie);
    ASSERT_TRUE(created.ok());
    MovieWriter& writer = *created.value();
    auto videoIn = writer.makeVideoInput(videoSettings());
    writer.addInput(videoIn);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(hostTime(0));

    // Uneven gaps from 1/30 s up to about 0.67 s, so a writer that assumed a steady rate would put
    // frames at wrong times.
    const std::vector<double> kept = {0.0, 1 / 30.0, 2 / 30.0, 0.5, 1.0, 1.0 + 1 / 30.0, 1.7};
    // append accepts this early frame, and the late one at 2.1 s below, though neither may reach
    // the file. The late one comes before the session's end is known.
    ASSERT_TRUE(appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(-0.1), 99)));
    for (size_t i = 0; i < kept.size(); ++i)
        ASSERT_TRUE(appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(kept[i]), int(i))));
    ASSERT_TRUE(appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(2.1), 98)));
    // 1.5 s lies inside the session but before the 2.1 s just appended, so the order of times
    // alone is the reason to refuse it.
    EXPECT_FALSE(videoIn->append(Synthetic::videoFrame(320, 240, hostTime(1.5), 97)))
        << "a frame earlier than the last one is refused";
    writer.endSession(hostTime(2.0));
    videoIn->markAsFinished();
    ASSERT_TRUE(finishAndWait(writer).called);
    ASSERT_EQ(writer.status(), WriterStatus::Completed);

    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    const ProbedStream* v = movie->firstOf("video");
    ASSERT_NE(v, nullptr);
    ASSERT_EQ(v->packets.size(), kept.size());
    for (size_t i = 0; i < kept.size(); ++i) {
        EXPECT_NEAR(v->packets[i].pts, kept[i], 1.0 / 90000) << "frame " << i;
        // The frame at 2/30 s is followed by one at 0.5 s and must last 0.433 s; the last, at 1.7
        // s, must last 0.3 s.
        const double next = i + 1 < kept.size() ? kept[i + 1] : 2.0;
        EXPECT_NEAR(v->packets[i].duration, next - kept[i], 1.0 / 90000) << "frame " << i;
    }
    EXPECT_NEAR(v->duration, 2.0, 1e-3);
}

// A picture whose rows are padded (stride wider than the picture) comes out unsheared, and an
// MP4 file is written the same way.
TEST(MovieWriterVideo, PaddedRowsAreReadInMp4) {
    QTemporaryDir dir;
    const QString path = dir.filePath("stride.mov");
    // The container is chosen by this argument; the path still ends in .mov.
    auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::MPEG4);
    ASSERT_TRUE(created.ok());
    MovieWriter& writer = *created.value();
    auto videoIn = writer.makeVideoInput(videoSettings());
    writer.addInput(videoIn);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(hostTime(0));
    // Rows are 1536 bytes apart but hold 1280 bytes of picture. Reading them as if packed would
    // slip the picture by 64 pixels more on each row.
    for (int i = 0; i < 5; ++i)
        ASSERT_TRUE(
            appendWhenReady(*videoIn, Synthetic::videoFrame(320, 240, hostTime(i / 30.0), i, 320 * 4 + 256)));
    // Its time is later than the last frame's, so only the size can cause the refusal.
    EXPECT_FALSE(videoIn->append(Synthetic::videoFrame(640, 480, hostTime(1), 0)))
        << "a frame of another size";
    writer.endSession(hostTime(5 / 30.0));
    ASSERT_TRUE(finishAndWait(writer).called);
    ASSERT_EQ(writer.status(), WriterStatus::Completed);
    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    EXPECT_NE(movie->format.find("mp4"), std::string::npos);
    ASSERT_NE(movie->firstOf("video"), nullptr);
    EXPECT_EQ(movie->firstOf("video")->packets.size(), 5u);

    // Frame 0 has its white bar in columns 0 to 39, on every row.
    int width = 0;
    int height = 0;
    const std::vector<uint8_t> luma = decodeFirstLuma(path, &width, &height);
    ASSERT_EQ(width, 320);
    ASSERT_EQ(height, 240);
    // Shear grows with the row number, so rows near the top, the middle and the bottom are
    // sampled.
    for (int y : {4, 120, 235}) {
        // Column 20 is inside the white bar. Column 100 is outside it, with blue 100, green equal
        // to the row and no red, so it stays darker even on row 235.
        EXPECT_GT(luma[size_t(y) * width + 20], 200) << "row " << y;
        EXPECT_LT(luma[size_t(y) * width + 100], 170) << "row " << y;
    }
}
