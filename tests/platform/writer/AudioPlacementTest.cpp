#include "platform/writer/FfmpegMovieWriterFactory.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"
#include "WriterTestSupport.h"

#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <optional>
#include <thread>
#include <vector>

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

namespace {

constexpr double kToneHz = 440;
float tone(double t) {
    return float(0.3 * std::sin(2 * M_PI * kToneHz * t));
}

// What a real-time source that hands its sound over in bursts left in the file: how many of its
// buffers the input refused, and the decoded track.
struct BurstTake {
    int refused = 0;
    std::optional<ProbedMovie> movie;
    std::vector<float> decoded;
};

// A source on the real clock, as PulseAudio's sine source is: every `burst` seconds it hands over
// the last `burst` seconds of sound at once, in 10 ms buffers stamped exactly, to a caller that
// drops what the input isn't ready for (as the recorder does).
BurstTake recordBursts(const QString& path, double burst, double seconds) {
    BurstTake take;
    auto created = FfmpegMovieWriterFactory().create(path, MovieFileType::QuickTimeMovie);
    if (!created.ok())
        return take;
    MovieWriter& writer = *created.value();
    auto micIn = writer.makeAudioInput(audioSettings(1));
    micIn->setExpectsMediaDataInRealTime(true);
    writer.addInput(micIn);
    if (!writer.startWriting())
        return take;
    writer.startSession(hostTime(0));
    constexpr int kFrames = 480;
    const auto start = std::chrono::steady_clock::now();
    int64_t position = 0;
    for (int k = 1; k * burst <= seconds + 1e-9; ++k) {
        // The source's own pace: its k-th burst is complete k bursts after the start.
        std::this_thread::sleep_until(start + std::chrono::duration<double>(k * burst));
        for (; position + kFrames <= std::llround(k * burst * 48000); position += kFrames) {
            const double t = double(position) / 48000;
            auto buffer = Synthetic::audioBuffer(48000, 1, false, hostTime(t), t, kFrames, tone);
            if (!(micIn->isReadyForMoreMediaData() && micIn->append(buffer)))
                ++take.refused;
        }
    }
    writer.endSession(hostTime(seconds));
    micIn->markAsFinished();
    if (!finishAndWait(writer).called || writer.status() != WriterStatus::Completed)
        return take;
    take.movie = probeMovie(path);
    take.decoded = decodeAudio(path, 0);
    return take;
}

} // namespace

// Bursts up to two seconds long are taken whole, and every sample lands at its stamp: the track
// is the source's tone, phase for phase, from the start to the end.
TEST(AudioBursts, EveryBurstUpToTwoSecondsIsKeptWhole) {
    const std::vector<double> bursts{0.1, 0.5, 1.0, 2.0};
    constexpr double kSeconds = 4.0;
    QTemporaryDir dir;
    // At the source's pace each case takes its length in real time: all of them at once.
    std::vector<BurstTake> takes(bursts.size());
    std::vector<std::thread> sources;
    for (size_t i = 0; i < bursts.size(); ++i)
        sources.emplace_back([&, i] {
            takes[i] = recordBursts(dir.filePath(QStringLiteral("burst %1.mov").arg(i)), bursts[i], kSeconds);
        });
    for (std::thread& source : sources)
        source.join();

    for (size_t i = 0; i < bursts.size(); ++i) {
        SCOPED_TRACE(testing::Message() << "bursts of " << bursts[i] << " s");
        const BurstTake& take = takes[i];
        EXPECT_EQ(take.refused, 0) << "buffers dropped";
        ASSERT_TRUE(take.movie);
        ASSERT_EQ(take.movie->streams.size(), 1u);
        EXPECT_NEAR(take.movie->streams[0].duration, kSeconds, 1e-3);
        ASSERT_GE(take.decoded.size(), size_t(kSeconds * 48000));
        // Each 50 ms of the track against the tone at its time: a lost or misplaced stretch
        // differs by the tone's own level (0.21 rms); the codec's error is a hundredth of it,
        // once past its first frame (which starts from nothing).
        double worst = 0;
        for (size_t from = 1024; from + 2400 <= size_t(kSeconds * 48000); from += 2400) {
            double sum = 0;
            for (size_t n = from; n < from + 2400; ++n)
                sum += std::pow(take.decoded[n] - tone(double(n) / 48000), 2);
            worst = std::max(worst, std::sqrt(sum / 2400));
        }
        EXPECT_LT(worst, 0.02) << "a stretch of the track is not the source's sound at its time";
    }
}
