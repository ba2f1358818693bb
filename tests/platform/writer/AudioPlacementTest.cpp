#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"
#include "WriterTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>

using namespace WriterTest;

namespace {

// How a source delivers its sound: its format, where its first buffer starts (seconds after
// the session's start), a stretch it never delivers and a stretch it delivers twice.
struct PlacementCase {
    const char* name;
    int rate;
    int channels;
    bool planar;
    double firstAt;
    double gapFrom = 0, gapLength = 0;
    double repeatFrom = 0, repeatLength = 0;
};

void PrintTo(const PlacementCase& c, std::ostream* os) {
    *os << c.name;
}

constexpr double kSessionEnd = 1.5;
constexpr double kBurstAt = 1.0;

// A loud tone before the session starts (it must be cut), silence, and a burst at 1.0 s.
float testSignal(double t) {
    if (t < 0)
        return float(0.5 * std::sin(2 * M_PI * 440 * t));
    if (t >= kBurstAt && t < kBurstAt + 0.2)
        return float(0.5 * std::sin(2 * M_PI * 1000 * (t - kBurstAt) + M_PI / 2));
    return 0.0f;
}

class AudioPlacement : public ::testing::TestWithParam<PlacementCase> {};

} // namespace

// Whatever the source's format and timing quirks, the burst lands at its time on the track,
// the track starts at the session's start and ends at its end.
TEST_P(AudioPlacement, BurstLandsAtItsTime) {
    const PlacementCase c = GetParam();
    QTemporaryDir dir;
    const QString path = dir.filePath("audio.mov");
    auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::QuickTimeMovie);
    ASSERT_TRUE(created.ok());
    MovieWriter& writer = *created.value();
    auto micIn = writer.makeAudioInput(audioSettings(1));
    writer.addInput(micIn);
    ASSERT_TRUE(writer.startWriting());
    writer.startSession(hostTime(0));

    const int frames = c.rate / 100; // 10 ms buffers
    const double length = double(frames) / c.rate;
    const auto deliver = [&](double t) {
        return appendWhenReady(
            *micIn, Synthetic::audioBuffer(c.rate, c.channels, c.planar, hostTime(t), t, frames, testSignal));
    };
    for (int k = 0;; ++k) {
        const double t = c.firstAt + k * length;
        if (t >= kSessionEnd + 0.1)
            break;
        if (c.gapLength > 0 && t >= c.gapFrom - 1e-9 && t < c.gapFrom + c.gapLength - 1e-9)
            continue;
        ASSERT_TRUE(deliver(t));
        if (c.repeatLength > 0 && std::fabs(t + length - (c.repeatFrom + c.repeatLength)) < 1e-9) {
            for (double r = c.repeatFrom; r < c.repeatFrom + c.repeatLength - 1e-9; r += length)
                ASSERT_TRUE(deliver(r));
        }
    }
    writer.endSession(hostTime(kSessionEnd));
    micIn->markAsFinished();
    ASSERT_TRUE(finishAndWait(writer).called);
    ASSERT_EQ(writer.status(), WriterStatus::Completed);

    const auto movie = probeMovie(path);
    ASSERT_TRUE(movie);
    ASSERT_EQ(movie->streams.size(), 1u);
    EXPECT_NEAR(movie->streams[0].startTime, 0.0, 1e-3);
    EXPECT_NEAR(movie->streams[0].duration, kSessionEnd, 1e-3) << "the track ends at the session's end";
    // FFmpeg's decoder does not trim the encoder's padding at the end: at most one AAC frame.
    const std::vector<float> decoded = decodeAudio(path, 0);
    EXPECT_GE(decoded.size(), size_t(kSessionEnd * 48000));
    EXPECT_LT(decoded.size(), size_t(kSessionEnd * 48000) + 1024);
    EXPECT_NEAR(onsetSeconds(decoded, 48000, 0.25f), kBurstAt, 0.003) << "the burst keeps its time";
    EXPECT_LT(rms(decoded, 0, 48000 * 9 / 10), 0.01) << "nothing before the session or before the burst";
}

INSTANTIATE_TEST_SUITE_P(
    Sources, AudioPlacement,
    ::testing::Values(PlacementCase{"Mono48k", 48000, 1, false, 0.0},
                      PlacementCase{"StereoIntoMono", 48000, 2, false, 0.0},
                      PlacementCase{"PlanarStereo", 48000, 2, true, 0.0},
                      PlacementCase{"Mono44k1", 44100, 1, false, 0.0},
                      PlacementCase{"StartsBeforeSession", 48000, 1, false, -0.5},
                      PlacementCase{"StartsMidBufferBeforeSession", 48000, 1, false, -0.0123},
                      PlacementCase{"StartsAfterSession", 48000, 1, false, 0.3},
                      PlacementCase{"GapOf100ms", 48000, 1, false, 0.0, 0.6, 0.1},
                      PlacementCase{"Repeated50ms", 48000, 1, false, 0.0, 0, 0, 0.5, 0.05}),
    [](const auto& info) { return std::string(info.param.name); });
