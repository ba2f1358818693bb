#include "platform/audio/PulseAudioSourceFactory.h"

#include "AudioCollector.h"
#include "WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace {

using namespace std::chrono_literals;

constexpr int kRate = 48000;

// A 40 ms, 1 kHz beep at the start of every second, stereo float.
std::vector<float> beeps(int seconds) {
    std::vector<float> pcm(size_t(kRate) * size_t(seconds) * 2, 0.0f);
    for (int s = 0; s < seconds; ++s)
        for (int i = 0; i < kRate * 40 / 1000; ++i) {
            const float v = 0.5f * float(std::sin(2 * M_PI * 1000 * double(i) / kRate));
            const size_t frame = size_t(s) * kRate + size_t(i);
            pcm[2 * frame] = pcm[2 * frame + 1] = v;
        }
    return pcm;
}

// pipewire-pulse, while another client plays with a long buffer (as a media player does),
// reports record latencies for the monitor that drift tens of milliseconds a second and snap
// back, though the audio arrives on time. The system-audio stamps must still follow the sample
// count: every buffer continues the previous one once the first seconds are over, and beeps
// played a second apart are a second apart on the stamps.
TEST(PipeWirePulseSystemAudioTest, StampsFollowTheSampleCountBesideALongBufferedPlayer) {
    PulseAudioSourceFactory factory;
    auto source = factory.makeSystemAudioSource(kRate, 2);
    Collector c;
    ASSERT_FALSE(source->start(c.bufferHandler(), c.errorHandler()).has_value());

    constexpr int kSeconds = 10;
    const std::vector<float> pcm = beeps(kSeconds);
    QProcess player;
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("--device=speakers"), QStringLiteral("--latency-msec=200")});
    ASSERT_TRUE(player.waitForStarted(10000));
    player.write(reinterpret_cast<const char*>(pcm.data()), qint64(pcm.size() * sizeof(float)));
    player.closeWriteChannel();
    const bool recorded = waitFor([&] { return c.frames() >= int64_t(kRate) * (kSeconds + 1); }, 40s);
    source->stop();
    player.kill();
    player.waitForFinished(10000);
    ASSERT_TRUE(recorded);
    EXPECT_EQ(c.errors().size(), 0u);

    // A null sink's monitor first works off the long latency it ran with (see
    // SystemAudioTest): steps in the first seconds are allowed.
    constexpr double kSettleSeconds = 2.5;
    std::vector<SampleBufferRef> buffers;
    for (const Received& r : c.buffers())
        buffers.push_back(r.buffer);
    ASSERT_GE(buffers.size(), 2u);
    const int64_t firstNs = buffers.front()->presentationTimeStamp().nanoseconds();
    int discontinuities = 0, early = 0, unmarked = 0;
    std::vector<int64_t> onsetsNs;
    int64_t quietFrames = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        const SampleBuffer& b = *buffers[i];
        const int64_t pts = b.presentationTimeStamp().nanoseconds();
        if (i > 0) {
            const SampleBuffer& p = *buffers[i - 1];
            const double step = double(pts - p.presentationTimeStamp().nanoseconds());
            const double offSamples = std::abs(step - double(p.numSamples()) * 1e9 / kRate) * kRate / 1e9;
            const bool settled = double(pts - firstNs) / 1e9 >= kSettleSeconds;
            if (offSamples > std::max(1.0, 0.001 * double(p.numSamples()))) {
                ++(settled ? discontinuities : early);
                if (b.continuity() != Continuity::AfterBreak)
                    ++unmarked;
            }
        }
        const float* s = reinterpret_cast<const float*>(b.payload()->planes().front().data);
        for (int64_t f = 0; f < b.numSamples(); ++f) {
            if (std::abs(s[2 * f]) < 0.05f) {
                ++quietFrames;
                continue;
            }
            if (quietFrames > kRate / 10)
                onsetsNs.push_back(pts + f * 1'000'000'000 / kRate);
            quietFrames = 0;
        }
    }
    double worstSpacingMs = 0;
    int spacings = 0;
    for (size_t i = 1; i < onsetsNs.size(); ++i) {
        if (double(onsetsNs[i - 1] - firstNs) / 1e9 < kSettleSeconds)
            continue;
        worstSpacingMs =
            std::max(worstSpacingMs, std::abs(double(onsetsNs[i] - onsetsNs[i - 1]) / 1e6 - 1000));
        ++spacings;
    }
    std::printf("[figures] %zu buffers, %d discontinuities in the first %.1f s, %d after; %zu beeps, %d "
                "spacings after the first seconds off 1000 ms by up to %.2f ms\n",
                buffers.size(), early, kSettleSeconds, discontinuities, onsetsNs.size(), spacings,
                worstSpacingMs);
    EXPECT_EQ(discontinuities, 0);
    EXPECT_EQ(unmarked, 0) << "a jump the writer would take for jitter";
    EXPECT_GE(spacings, 5);
    // Well under the writer's 5 ms tolerance, across which drifting stamps used to step the track
    // (the slew alone may move a second by 0.5 ms).
    EXPECT_LT(worstSpacingMs, 2.0);
}

} // namespace
