#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/media/HostClock.h"

#include "AudioCollector.h"
#include "PrivatePulseServer.h"
#include "WaitFor.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <mutex>
#include <ostream>
#include <vector>

namespace {

using namespace std::chrono_literals;

::testing::AssertionResult started(const std::optional<Error>& error) {
    if (!error)
        return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << error->message.toStdString();
}

const float* samples(const SampleBuffer& b) {
    return reinterpret_cast<const float*>(b.payload()->planes().front().data);
}

// Every buffer is 32-bit float interleaved PCM in one plane, with one timing entry.
void expectFloatBuffers(const std::vector<Received>& buffers, int rate, int channels) {
    for (const Received& r : buffers) {
        const SampleBuffer& b = *r.buffer;
        ASSERT_TRUE(b.isValid());
        const AudioFormat* f = b.audioFormat();
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->formatID, kAudioFormatLinearPCM);
        EXPECT_EQ(f->formatFlags, kAudioFormatFlagIsFloat);
        EXPECT_EQ(f->sampleRate, rate);
        EXPECT_EQ(f->channelsPerFrame, uint32_t(channels));
        EXPECT_EQ(f->bitsPerChannel, 32u);
        ASSERT_EQ(b.timingEntryCount(), 1);
        EXPECT_EQ(b.timingInfo().front().duration, MediaTime::make(1, rate));
        EXPECT_FALSE(b.timingInfo().front().decodeTimeStamp.isValid());
        ASSERT_EQ(b.payload()->planes().size(), 1u);
        EXPECT_EQ(b.payload()->planes().front().size, size_t(b.numSamples()) * channels * sizeof(float));
        EXPECT_GT(b.numSamples(), 0);
    }
}

// The stamps lie on the host clock: no buffer ends after it was received (a monitor's audio is
// stamped when the output plays it, up to `maxAheadNs` after it reached us), and the promptest
// delivery shows the stamps are not behind (a busy machine delays some deliveries, not all).
// Consecutive buffers continue each other within a sample or 0.1 % of their length (the slew
// that keeps the stamps on the host clock); one that does not says it follows a break, so that
// the writer does not take the jump for jitter. A source that `settles` may jump forward until its
// stamps first come within `kCaughtUpNs` of a delivery: a null sink's monitor first reports the
// long latency it ran with before this stream asked for a short one, then works it off in steps
// of some 60 ms, which the stamps follow. How long that takes is up to the server, which a busy
// machine slows, so it is told by the stamps catching up with the host clock, not by the clock
// on the wall: a late delivery only makes the stamps look further behind, never caught up.
// The stamps only jump over a lag that is at least the model's smallest step (8 ms), so a jump
// after they came closer than that, or any jump back, does not follow the monitor.
constexpr int64_t kCaughtUpNs = 8'000'000;
constexpr int64_t kPromptDeliveryNs = 50'000'000;

void expectStampsOnTheHostClock(const std::vector<Received>& buffers, int rate, bool settles = false,
                                int64_t maxAheadNs = 5'000'000) {
    ASSERT_GE(buffers.size(), 2u);
    int64_t smallestLag = INT64_MAX;
    double worstStepSamples = 0;
    int jumps = 0;
    for (size_t i = 0; i < buffers.size(); ++i) {
        const SampleBuffer& b = *buffers[i].buffer;
        const int64_t endNs = b.presentationTimeStamp().nanoseconds() + b.numSamples() * 1'000'000'000 / rate;
        const int64_t lag = buffers[i].receivedNs - endNs;
        EXPECT_GT(lag, -maxAheadNs) << "buffer " << i << " ends in the future";
        const bool caughtUp = !settles || smallestLag < kCaughtUpNs; // by the buffers before this one
        smallestLag = std::min(smallestLag, lag);
        if (i == 0)
            continue;
        const SampleBuffer& p = *buffers[i - 1].buffer;
        const double step =
            double(b.presentationTimeStamp().nanoseconds() - p.presentationTimeStamp().nanoseconds());
        const double signedOffSamples = (step - double(p.numSamples()) * 1e9 / rate) * rate / 1e9;
        const double offSamples = std::abs(signedOffSamples);
        if (offSamples <= std::max(1.0, 0.001 * double(p.numSamples()))) {
            worstStepSamples = std::max(worstStepSamples, offSamples);
            continue;
        }
        ++jumps;
        EXPECT_EQ(b.continuity(), Continuity::AfterBreak)
            << "buffer " << i << " jumps " << signedOffSamples << " samples without saying so";
        EXPECT_FALSE(caughtUp || signedOffSamples < 0)
            << "buffer " << i << " of " << buffers.size() << " does not continue the previous one ("
            << signedOffSamples << " samples off, delivered " << double(lag) / 1e6 << " ms after its end)";
    }
    std::printf(
        "[figures] %zu buffers, smallest delivery lag %.2f ms, worst step deviation %.3f samples, %d jumps\n",
        buffers.size(), double(smallestLag) / 1e6, worstStepSamples, jumps);
    EXPECT_LT(smallestLag, kPromptDeliveryNs);
}

struct MicCase {
    const char* name;
    std::optional<QString> deviceID;
};

void PrintTo(const MicCase& c, std::ostream* os) {
    *os << c.name;
}

class MicrophoneTest : public ::testing::TestWithParam<MicCase> {};

// The session's microphone is a 440 Hz sine with a peak of 0.1. It hands over its audio in
// blocks of 2 s, so the test records into the second block to see one block end.
TEST_P(MicrophoneTest, DeliversTheSineStampedOnTheHostClock) {
    PulseAudioSourceFactory factory;
    auto source = factory.makeMicrophoneSource(GetParam().deviceID);
    Collector c;
    ASSERT_TRUE(started(source->start(c.bufferHandler(), c.errorHandler())));
    ASSERT_TRUE(waitFor([&] { return c.frames() >= 48000 * 5 / 2; }, 20s));
    source->stop();

    const std::vector<Received> buffers = c.buffers();
    expectFloatBuffers(buffers, 48000, 1);
    expectStampsOnTheHostClock(buffers, 48000);
    EXPECT_TRUE(c.errors().empty());

    float peak = 0;
    int64_t crossings = 0, frames = 0;
    float last = 0;
    for (const Received& r : buffers) {
        const float* s = samples(*r.buffer);
        for (int64_t i = 0; i < r.buffer->numSamples(); ++i, ++frames) {
            peak = std::max(peak, std::abs(s[i]));
            if (frames > 0 && (last < 0) != (s[i] < 0))
                ++crossings;
            last = s[i];
        }
    }
    EXPECT_NEAR(peak, 0.1, 0.005);
    EXPECT_NEAR(double(crossings) / (double(frames) / 48000), 880, 10)
        << "a 440 Hz sine crosses zero 880 times a second";
}

INSTANTIATE_TEST_SUITE_P(Sources, MicrophoneTest,
                         ::testing::Values(MicCase{"default", std::nullopt},
                                           MicCase{"byName", QStringLiteral("mic")},
                                           MicCase{"emptyIdMeansDefault", QString()}),
                         [](const auto& info) { return std::string(info.param.name); });

// What is played into the default output comes back through system audio, channels in order.
TEST(SystemAudioTest, RecordsWhatTheSpeakersPlay) {
    PulseAudioSourceFactory factory;
    auto source = factory.makeSystemAudioSource(48000, 2);
    Collector c;
    ASSERT_TRUE(started(source->start(c.bufferHandler(), c.errorHandler())));

    // 4 s of a 1 kHz tone: 0.5 on the left, 0.25 on the right.
    std::vector<float> tone(48000 * 4 * 2);
    for (size_t i = 0; i < tone.size() / 2; ++i) {
        const float v = float(std::sin(2 * M_PI * 1000 * double(i) / 48000));
        tone[2 * i] = 0.5f * v;
        tone[2 * i + 1] = 0.25f * v;
    }
    QProcess player;
    player.start(QStringLiteral("pacat"),
                 {QStringLiteral("--playback"), QStringLiteral("--raw"), QStringLiteral("--format=float32le"),
                  QStringLiteral("--rate=48000"), QStringLiteral("--channels=2"),
                  QStringLiteral("--device=speakers")});
    ASSERT_TRUE(player.waitForStarted(10000));
    player.write(reinterpret_cast<const char*>(tone.data()), qint64(tone.size() * sizeof(float)));
    player.closeWriteChannel();

    auto loudFrames = [&] {
        int64_t n = 0;
        for (const Received& r : c.buffers()) {
            const float* s = samples(*r.buffer);
            for (int64_t i = 0; i < r.buffer->numSamples(); ++i)
                if (std::abs(s[2 * i]) > 0.05f)
                    ++n;
        }
        return n;
    };
    const bool heard = waitFor([&] { return c.frames() >= 48000 * 3 && loudFrames() >= 48000; }, 20s);
    source->stop();
    player.kill();
    player.waitForFinished(10000);
    ASSERT_TRUE(heard);

    const std::vector<Received> buffers = c.buffers();
    expectFloatBuffers(buffers, 48000, 2);
    expectStampsOnTheHostClock(buffers, 48000, true, 50'000'000);
    float left = 0, right = 0;
    for (const Received& r : buffers) {
        const float* s = samples(*r.buffer);
        for (int64_t i = 0; i < r.buffer->numSamples(); ++i) {
            left = std::max(left, std::abs(s[2 * i]));
            right = std::max(right, std::abs(s[2 * i + 1]));
        }
    }
    EXPECT_NEAR(left, 0.5, 0.02);
    EXPECT_NEAR(right, 0.25, 0.02);
    EXPECT_TRUE(c.errors().empty());
}

struct StartFailure {
    const char* name;
    bool badServer;
    bool systemAudio;
    std::optional<QString> deviceID;
    QString message;
};

const QString kCantConnect =
    QStringLiteral("Can't connect to the sound server (PulseAudio/PipeWire). Turn off the "
                   "microphone and system audio in Lumora, or start the sound server.");

void PrintTo(const StartFailure& c, std::ostream* os) {
    *os << c.name;
}

class StartFailureTest : public ::testing::TestWithParam<StartFailure> {};

// A start that can't record says why, in the user's terms, and calls no handler.
TEST_P(StartFailureTest, FailsWithAClearMessage) {
    const StartFailure& f = GetParam();
    PulseAudioSourceFactory factory(
        f.badServer ? std::optional<QString>(QStringLiteral("unix:/nonexistent/lumora/native"))
                    : std::nullopt);
    auto source =
        f.systemAudio ? factory.makeSystemAudioSource(48000, 2) : factory.makeMicrophoneSource(f.deviceID);
    Collector c;
    const std::optional<Error> error = source->start(c.bufferHandler(), c.errorHandler());
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->message, f.message);
    source->stop();
    EXPECT_EQ(c.frames(), 0);
    EXPECT_TRUE(c.errors().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StartFailureTest,
    ::testing::Values(
        StartFailure{"noServerMic", true, false, std::nullopt, kCantConnect},
        StartFailure{"noServerSystemAudio", true, true, std::nullopt, kCantConnect},
        StartFailure{
            "micGone", false, false, QStringLiteral("alsa_input.usb-Gone_Mic-00.analog-stereo"),
            QStringLiteral("The microphone \u201calsa_input.usb-Gone_Mic-00.analog-stereo\u201d is not "
                           "connected. Choose another one in Lumora's panel.")}),
    [](const auto& info) { return std::string(info.param.name); });

// A source ends by itself when the server dies or the device goes: the error handler runs once,
// no buffer follows it, and stop() still returns.
TEST(AudioSourceEndTest, ServerDyingMidRecordingReportsOnce) {
    PrivatePulseServer server;
    ASSERT_EQ(server.start(), QString());
    PulseAudioSourceFactory factory(server.address());
    auto mic = factory.makeMicrophoneSource(std::nullopt);
    auto system = factory.makeSystemAudioSource(48000, 2);
    Collector micOut, systemOut;
    ASSERT_TRUE(started(mic->start(micOut.bufferHandler(), micOut.errorHandler())));
    ASSERT_TRUE(started(system->start(systemOut.bufferHandler(), systemOut.errorHandler())));
    ASSERT_TRUE(waitFor([&] { return micOut.frames() >= 4800 && systemOut.frames() >= 4800; }, 20s));

    server.kill();
    ASSERT_TRUE(waitFor([&] { return !micOut.errors().empty() && !systemOut.errors().empty(); }, 20s));
    mic->stop();
    system->stop();
    mic->stop();
    for (const Collector* c : {&micOut, &systemOut}) {
        ASSERT_EQ(c->errors().size(), 1u);
        EXPECT_EQ(c->errors().front().message, QStringLiteral("The sound server stopped while recording."));
        EXPECT_EQ(c->buffersAfterError(), 0);
    }
}

TEST(AudioSourceEndTest, MicrophoneUnpluggedMidRecordingReportsOnce) {
    PrivatePulseServer server;
    ASSERT_EQ(server.start(), QString());
    ASSERT_TRUE(server.pactl({QStringLiteral("load-module"), QStringLiteral("module-sine-source"),
                              QStringLiteral("source_name=usbmic"), QStringLiteral("frequency=300"),
                              QStringLiteral("rate=48000")}));
    PulseAudioSourceFactory factory(server.address());
    auto mic = factory.makeMicrophoneSource(QStringLiteral("usbmic"));
    Collector c;
    ASSERT_TRUE(started(mic->start(c.bufferHandler(), c.errorHandler())));
    ASSERT_TRUE(waitFor([&] { return c.frames() >= 4800; }, 20s));

    ASSERT_TRUE(server.pactl({QStringLiteral("unload-module"), QStringLiteral("module-sine-source")}));
    ASSERT_TRUE(waitFor([&] { return !c.errors().empty(); }, 20s));
    mic->stop();
    ASSERT_EQ(c.errors().size(), 1u);
    EXPECT_EQ(c.errors().front().message, QStringLiteral("The microphone was disconnected while recording."));
    EXPECT_EQ(c.buffersAfterError(), 0);
}

// stop() is final once it returns, may be called again, and the source can start over; a source
// dropped while it runs stops itself.
TEST(AudioSourceLifecycleTest, StopIsFinalRepeatableAndRestartable) {
    PulseAudioSourceFactory factory;
    auto mic = factory.makeMicrophoneSource(std::nullopt);
    mic->stop();
    Collector first;
    ASSERT_TRUE(started(mic->start(first.bufferHandler(), first.errorHandler())));
    ASSERT_TRUE(mic->start(first.bufferHandler(), first.errorHandler()).has_value()) << "already running";
    ASSERT_TRUE(waitFor([&] { return first.frames() > 0; }, 20s));
    mic->stop();
    const int64_t framesAtStop = first.frames();
    mic->stop();

    Collector second;
    ASSERT_TRUE(started(mic->start(second.bufferHandler(), second.errorHandler())));
    ASSERT_TRUE(waitFor([&] { return second.frames() >= 4800; }, 20s));
    EXPECT_EQ(first.frames(), framesAtStop) << "a stopped session delivered more";
    mic.reset();
    EXPECT_TRUE(first.errors().empty());
    EXPECT_TRUE(second.errors().empty());
}

} // namespace
