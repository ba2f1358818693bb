// The recorder on the real movie writer: where the sound after a break in its timeline lands in
// the file, decoded back.
#include "RecorderFixture.h"

#include "MovieProbe.h"
#include "SyntheticSamples.h"

#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <cmath>

namespace {

constexpr int kRate = 48000;
constexpr int kBufferFrames = kRate / 100; // 10 ms, as the sound server hands them over
constexpr double kBufferSeconds = 0.01;
constexpr double kBurstSeconds = 0.05;

// What happens to the buffer that follows the sound up to the cut point (0.3 s into the file):
// a pause cut out, leaving its stamp `offMs` from where that sound ended; a stamp jittering by
// `offMs` inside continuous capture; or the source re-anchoring its stamps by `offMs`. A burst
// starts `burstMs` into that buffer's sound and must land `landsMs` after the cut point.
struct CutCase {
    const char* name;
    enum Kind { PauseCut, Jitter, Reanchor } kind;
    int offMs;
    int burstMs;
    int landsMs;
};

void PrintTo(const CutCase& c, std::ostream* os) {
    *os << c.name;
}

// Silence before `burstFrom` (seconds on the odd buffer's own sample count), then a burst that
// starts at its peak, so its first sample is its onset.
std::vector<float> buffer(double from, double burstFrom, int channels) {
    std::vector<float> pcm(size_t(kBufferFrames) * channels, 0.0f);
    for (int i = 0; i < kBufferFrames; ++i) {
        const double t = from + double(i) / kRate - burstFrom;
        const float v = t >= -1e-9 && t < kBurstSeconds ? float(0.5 * std::cos(2 * M_PI * 1000 * t)) : 0.0f;
        for (int c = 0; c < channels; ++c)
            pcm[size_t(i) * channels + c] = v;
    }
    return pcm;
}

class RecorderPauseCut : public RecorderFixture, public ::testing::WithParamInterface<CutCase> {
protected:
    void SetUp() override {
        capture = std::make_shared<FakeCaptureService>();
        capture->content.displays = {CaptureDisplay{42, QRectF(0, 0, 64, 64), 1.0}};
        clock = std::make_shared<ManualClock>();
        recorder = std::make_unique<Recorder>(
            Recorder::Services{capture, std::make_shared<FfmpegMovieWriterFactory>(), clock, trash});
    }

    // One buffer to both sound tracks, stamped `host`; `sound` is where it starts on the source's
    // own sample count, relative to the odd buffer.
    void deliverSound(double host, double sound, double burstFrom,
                      Continuity continuity = Continuity::Continuous) {
        for (const auto& [type, channels] : {std::pair{StreamOutputType::Microphone, 1},
                                             std::pair{StreamOutputType::Audio, 2}}) {
            const std::vector<float> pcm = buffer(sound, burstFrom, channels);
            deliver(std::make_shared<const SampleBuffer>(
                        AudioFormat{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, kRate, uint32_t(channels), 32},
                        std::vector<SampleTimingInfo>{
                            {MediaTime::make(1, kRate), Samples::at(host), MediaTime::invalid()}},
                        MediaPayload::copyOf(pcm.data(), pcm.size() * sizeof(float)), kBufferFrames,
                        std::nullopt, continuity),
                    type);
        }
    }
    void deliverSilence(double fromHost, int count) {
        for (int k = 0; k < count; ++k)
            deliverSound(fromHost + k * kBufferSeconds, -1, 0);
    }
};

} // namespace

TEST_P(RecorderPauseCut, SoundAfterABreakSitsAtItsStampAndJitterStaysContiguous) {
    const CutCase c = GetParam();
    const double off = c.offMs / 1000.0;
    const double burst = c.burstMs / 1000.0;
    clock->set(0.9);
    startRecording();
    deliver(Synthetic::videoFrame(64, 64, Samples::at(1.0), 0), StreamOutputType::Screen);

    // An earlier pause that cuts exactly between buffers: every buffer after it is a retimed copy.
    deliverSilence(1.0, 10);
    pauseAt(1.1);
    deliverSilence(1.1, 10);
    resumeAt(1.2);
    deliverSilence(1.2, 20); // on the file: 0.1 s to the cut point at 0.3 s
    double offset = 0.1;

    for (int k = 0; k < 20; ++k) {
        const double sound = k * kBufferSeconds;
        switch (c.kind) {
        case CutCase::PauseCut:
            if (k == 0) {
                pauseAt(1.403);
                deliverSilence(1.4, 10);
                offset = 0.2 - off; // the buffer stamped 1.5 follows the cut point by `off`
                resumeAt(1.403 + (offset - 0.1));
            }
            deliverSound(1.5 + sound, sound, burst);
            break;
        case CutCase::Jitter:
            deliverSound(1.4 + sound + (k == 0 ? off : 0), sound, burst);
            break;
        case CutCase::Reanchor:
            deliverSound(1.4 + off + sound, sound, burst, k == 0 ? Continuity::AfterBreak : Continuity::Continuous);
            break;
        }
    }
    recorder->syncOnWriterQueue([&] { EXPECT_NEAR(recorder->offsetOnQueue().seconds(), offset, 1e-9); });
    clock->set(1.55 + offset);
    ASSERT_EQ(recorder->stopAndWait(), destination());
    EXPECT_FALSE(recorder->lastDrops().any()) << "every buffer delivered outside a pause was written";

    const auto movie = probeMovie(destination());
    ASSERT_TRUE(movie);
    int checked = 0;
    for (int i = 0; i < int(movie->streams.size()); ++i) {
        if (movie->streams[i].mediaType != "audio")
            continue;
        SCOPED_TRACE(movie->streams[i].channels == 1 ? "microphone" : "system audio");
        const std::vector<float> decoded = decodeAudio(destination(), i);
        const double onset = onsetSeconds(decoded, kRate, 0.25f);
        EXPECT_NEAR(onset * kRate, (0.3 + c.landsMs / 1000.0) * kRate, 1.0) << "samples into the file";
        ++checked;
    }
    EXPECT_EQ(checked, 2);
}

INSTANTIATE_TEST_SUITE_P(
    Breaks, RecorderPauseCut,
    ::testing::Values(CutCase{"PauseCutLeavingAGap", CutCase::PauseCut, 3, 5, 8},
                      CutCase{"PauseCutLeavingAnOverlap", CutCase::PauseCut, -3, 5, 2},
                      CutCase{"JitterLateStaysContiguous", CutCase::Jitter, 3, 5, 5},
                      CutCase{"JitterEarlyStaysContiguous", CutCase::Jitter, -3, 5, 5},
                      CutCase{"ReanchoredLater", CutCase::Reanchor, 3, 5, 8},
                      // The re-anchored buffer lies wholly under the sound before: the one after
                      // it still goes at its stamp.
                      CutCase{"ReanchoredBackOverAWholeBuffer", CutCase::Reanchor, -15, 17, 2}),
    [](const auto& info) { return std::string(info.param.name); });
