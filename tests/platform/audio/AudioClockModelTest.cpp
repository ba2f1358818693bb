#include "platform/audio/AudioClockModel.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <random>

namespace {

constexpr int kRate = 48000;
constexpr double kNominalNsPerFrame = 1e9 / kRate;
constexpr int64_t kStartNs = 5'000'000'000'000; // a host clock some time after boot

struct Conditions {
    double deviceSpeed = 1.0;  // frames the card produces per host second, over the nominal rate
    double fragmentMs = 10;    // the server hands over the captured audio in pieces this long
    double wakeDelayMs = 0;    // the reading thread wakes up late by up to this much ...
    double lateWakeChance = 0; // ... and now and then a good deal later (a busy machine)
    double latencyNoiseMs = 0; // error of the server's latency reports, either way
};

struct Read {
    int64_t frames = 0;
    int64_t measuredNs = 0; // wake-up time minus reported latency
    int64_t trueNs = 0;     // when the card really captured the first frame
    int64_t readNs = 0;
    int64_t reportedLatencyNs = 0;
};

// A sound card and a reading thread on the host clock: fragments are captured on the card's
// clock, the thread wakes late (randomly), reads everything available and measures the first
// frame's time the way the source does, from the reported latency (buffered frames converted at
// the nominal rate, plus the device latency, plus noise).
class SyntheticCapture final {
public:
    SyntheticCapture(Conditions c, unsigned seed)
        : m_c(c)
        , m_fragment(int64_t(std::llround(c.fragmentMs * kRate / 1000)))
        , m_trueNsPerFrame(kNominalNsPerFrame / c.deviceSpeed)
        , m_random(seed) {}

    Read next() {
        std::uniform_real_distribution<double> unit(0, 1);
        const double available = captureNs(m_nextFragment * m_fragment + m_fragment) + kDeviceLatencyNs;
        double delay = unit(m_random) * m_c.wakeDelayMs * 1e6;
        if (unit(m_random) < m_c.lateWakeChance)
            delay += 40e6;
        const double wake = std::max(m_lastWake, available + delay);
        m_lastWake = wake;

        const int64_t first = m_nextFragment * m_fragment;
        while (captureNs(m_nextFragment * m_fragment + m_fragment) + kDeviceLatencyNs <= wake)
            ++m_nextFragment;
        const int64_t frames = m_nextFragment * m_fragment - first;

        const int64_t capturedByWake =
            int64_t((wake - kDeviceLatencyNs - double(kStartNs)) / m_trueNsPerFrame);
        const double noise = (2 * unit(m_random) - 1) * m_c.latencyNoiseMs * 1e6;
        const double reportedLatency =
            double(capturedByWake - first) * kNominalNsPerFrame + kDeviceLatencyNs + noise + m_glitchNs;
        m_glitchNs = 0;
        return Read{frames, int64_t(std::llround(wake - reportedLatency)),
                    int64_t(std::llround(captureNs(first))), int64_t(std::llround(wake)),
                    int64_t(std::llround(reportedLatency))};
    }

    // The next read starts this much later on the card's clock: the frames in between are lost.
    void lose(double ms) { m_nextFragment += int64_t(std::llround(ms * kRate / 1000)) / m_fragment; }
    // The next latency report is stale by this much.
    void glitch(double ms) { m_glitchNs = -ms * 1e6; }
    double trueNsPerFrame() const { return m_trueNsPerFrame; }

private:
    static constexpr double kDeviceLatencyNs = 5e6;
    double captureNs(int64_t frame) const { return double(kStartNs) + double(frame) * m_trueNsPerFrame; }

    Conditions m_c;
    int64_t m_fragment;
    double m_trueNsPerFrame;
    std::mt19937 m_random;
    int64_t m_nextFragment = 0;
    double m_lastWake = 0;
    double m_glitchNs = 0;
};

// What a run of stamps looked like against the truth.
struct Figures {
    double maxErrorMs = 0;            // worst |stamp - true capture time|, after the settling time
    double maxErrorAfterMinuteMs = 0; // worst error once the first minute has passed
    double finalErrorMs = 0;
    double maxMeasurementErrorMs = 0; // how noisy the raw measurements were
    double maxStepDeviation = 0;      // worst |stamp step / true step - 1| between contiguous buffers
    double maxStepSamples = 0;        // the same, in samples
    int discontinuities = 0;          // steps that do not continue the previous buffer
};

struct Event {
    double atSeconds = -1;
    double lostMs = 0;
    bool reported = false;
    double staleMs = 0;
};

// A step counts as contiguous when the stamps advance at the card's true rate within this
// fraction (under half a sample for a 10 ms buffer): the bounded slew plus the fit's own error ...
constexpr double kContiguous = 0.001;
// ... except while the rate is being learnt, when they advance at the nominal rate.
constexpr double kLearnSeconds = 4;

Figures run(const Conditions& c, double seconds, double settleSeconds, Event event = {}, unsigned seed = 7) {
    SyntheticCapture capture(c, seed);
    AudioClockModel model(kRate);
    Figures f;
    std::optional<Read> previous;
    int64_t previousPts = 0;
    const int64_t endNs = kStartNs + int64_t(seconds * 1e9);
    bool eventDone = event.atSeconds < 0;
    std::optional<int64_t> eventTrueNs; // the first frame read after the event
    while (true) {
        bool discontinuity = false;
        if (!eventDone && (previous ? previous->trueNs >= kStartNs + int64_t(event.atSeconds * 1e9)
                                    : event.atSeconds <= 0)) {
            eventDone = true;
            if (event.lostMs > 0)
                capture.lose(event.lostMs);
            if (event.staleMs != 0)
                capture.glitch(event.staleMs);
            discontinuity = event.reported;
        }
        const Read r = capture.next();
        if (r.trueNs > endNs)
            break;
        if (eventDone && !eventTrueNs && event.atSeconds >= 0)
            eventTrueNs = r.trueNs;
        const int64_t pts = model.stampRead(r.frames, r.readNs, r.reportedLatencyNs, discontinuity).ptsNs;
        const double errorMs = double(pts - r.trueNs) / 1e6;
        const bool settled = event.atSeconds < 0
                                 ? double(r.trueNs - kStartNs) >= settleSeconds * 1e9
                                 : !eventTrueNs || double(r.trueNs - *eventTrueNs) >= settleSeconds * 1e9;
        if (settled)
            f.maxErrorMs = std::max(f.maxErrorMs, std::abs(errorMs));
        if (r.trueNs - kStartNs >= 60'000'000'000)
            f.maxErrorAfterMinuteMs = std::max(f.maxErrorAfterMinuteMs, std::abs(errorMs));
        f.finalErrorMs = errorMs;
        f.maxMeasurementErrorMs =
            std::max(f.maxMeasurementErrorMs, std::abs(double(r.measuredNs - r.trueNs) / 1e6));
        if (previous) {
            const double trueStep = double(r.trueNs - previous->trueNs);
            const double deviation = double(pts - previousPts) / trueStep - 1;
            const bool learning = double(r.trueNs - kStartNs) < kLearnSeconds * 1e9;
            if (std::abs(deviation) > kContiguous + (learning ? std::abs(c.deviceSpeed - 1) : 0)) {
                ++f.discontinuities;
            } else if (!learning) {
                f.maxStepDeviation = std::max(f.maxStepDeviation, std::abs(deviation));
                f.maxStepSamples = std::max(f.maxStepSamples, std::abs(double(pts - previousPts) - trueStep) /
                                                                  kNominalNsPerFrame);
            }
        }
        previous = r;
        previousPts = pts;
    }
    return f;
}

void print(const char* name, const Figures& f) {
    std::printf(
        "[figures] %s: max error %.3f ms (after the first minute %.3f ms), final %.3f ms, raw "
        "measurements off by up to %.2f ms, steps off the true length by up to %.4f %% (%.3f samples), "
        "discontinuities %d\n",
        name, f.maxErrorMs, f.maxErrorAfterMinuteMs, f.finalErrorMs, f.maxMeasurementErrorMs,
        f.maxStepDeviation * 100, f.maxStepSamples, f.discontinuities);
}

struct DriftCase {
    const char* name;
    Conditions conditions;
    double seconds;
};

void PrintTo(const DriftCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioClockDriftTest : public ::testing::TestWithParam<DriftCase> {};

// Over a long recording the stamps follow the host clock although the card runs off it, the
// scheduling delay and the latency noise do not show, and every buffer continues the last.
TEST_P(AudioClockDriftTest, StampsFollowTheHostClockAndStayContiguous) {
    const DriftCase& c = GetParam();
    const Figures f = run(c.conditions, c.seconds, 0);
    print(c.name, f);
    EXPECT_GT(f.maxMeasurementErrorMs, 2.0) << "the scenario should be noisy";
    // The first stamps are as good as the first measurement; a minute later far better.
    EXPECT_LT(f.maxErrorMs, f.maxMeasurementErrorMs + 1.0);
    EXPECT_LT(f.maxErrorAfterMinuteMs, 1.0);
    EXPECT_LT(std::abs(f.finalErrorMs), 1.0);
    EXPECT_EQ(f.discontinuities, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Drift, AudioClockDriftTest,
    ::testing::Values(
        DriftCase{"card 0.1 % fast, 1 h", {1.001, 10, 8, 0.01, 2}, 3600},
        DriftCase{"card 0.1 % slow, 1 h", {0.999, 10, 8, 0.01, 2}, 3600},
        DriftCase{"host-timed source, latency reports off by up to 5 ms, 1 h", {1.0, 20, 4, 0, 5}, 3600},
        DriftCase{"card 0.3 % fast, 5 ms fragments, busy machine", {1.003, 5, 10, 0.05, 3}, 600}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

struct LossCase {
    const char* name;
    Event event;
    double settleSeconds; // after the event the stamps are within 5 ms of the truth again
    int discontinuities;  // steps that do not continue the previous buffer
};

void PrintTo(const LossCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioClockLossTest : public ::testing::TestWithParam<LossCase> {};

// Lost samples leave a gap in the stamps of their length instead of a drift that would take
// minutes to work off; a single stale report changes nothing, and when it is the first the
// stamps work the error off without a jump back.
TEST_P(AudioClockLossTest, LostSamplesReanchorTheStamps) {
    const LossCase& c = GetParam();
    const Conditions noisy{1.001, 10, 8, 0.01, 2};
    const Figures f = run(noisy, 120, c.settleSeconds, c.event);
    print(c.name, f);
    EXPECT_LT(f.maxErrorMs, 5.0) << "outside the settling time after the event";
    EXPECT_LT(std::abs(f.finalErrorMs), 1.0);
    EXPECT_LE(f.discontinuities, c.discontinuities);
    EXPECT_GE(f.discontinuities, c.discontinuities == 0 ? 0 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Loss, AudioClockLossTest,
    ::testing::Values(LossCase{"200 ms lost, reported", {60, 200, true, 0}, 0, 1},
                      LossCase{"200 ms lost, unreported", {60, 200, false, 0}, 0.05, 2},
                      LossCase{"20 ms lost, unreported", {60, 20, false, 0}, 1.0, 2},
                      LossCase{"10 ms lost, unreported", {60, 10, false, 0}, 1.0, 2},
                      LossCase{"one latency report 100 ms stale", {60, 0, false, 100}, 0, 0},
                      LossCase{"one latency report 15 ms stale", {60, 0, false, 15}, 0, 0},
                      LossCase{"first latency report 12 ms stale", {0, 0, false, 12}, 40, 0}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// Buffers of any length (a late reader takes several fragments at once) and the odd empty read
// keep the stamps contiguous: the next stamp is the previous plus its length on the fitted clock.
TEST(AudioClockModelTest, StampsAdvanceByTheBufferLength) {
    AudioClockModel model(kRate);
    const int64_t lengths[] = {480, 960, 0, 4800, 1, 479, 2400};
    int64_t t = kStartNs;
    int64_t expected = model.stamp(lengths[0], t).ptsNs;
    EXPECT_EQ(expected, kStartNs);
    int64_t previousLength = lengths[0];
    for (size_t i = 1; i < std::size(lengths); ++i) {
        t += int64_t(double(previousLength) * kNominalNsPerFrame);
        expected += int64_t(double(previousLength) * kNominalNsPerFrame);
        const AudioClockModel::Stamp s = model.stamp(lengths[i], t);
        EXPECT_FALSE(s.reanchored);
        EXPECT_NEAR(double(s.ptsNs), double(expected), 2.0) << "buffer " << i;
        previousLength = lengths[i];
    }
}

// The first buffer and a reported discontinuity take the measurement as it is.
TEST(AudioClockModelTest, AnchorsOnTheFirstBufferAndOnAReportedDiscontinuity) {
    AudioClockModel model(kRate);
    const AudioClockModel::Stamp first = model.stamp(480, kStartNs);
    EXPECT_TRUE(first.reanchored);
    EXPECT_EQ(first.ptsNs, kStartNs);
    const AudioClockModel::Stamp second = model.stamp(480, kStartNs + 10'000'000);
    EXPECT_FALSE(second.reanchored);
    const AudioClockModel::Stamp third = model.stamp(480, kStartNs + 500'000'000, true);
    EXPECT_TRUE(third.reanchored);
    EXPECT_EQ(third.ptsNs, kStartNs + 500'000'000);
    EXPECT_EQ(model.anchorCount(), 2);
}

// A server whose latency reports drift ever shorter, below the reads' own length and below zero,
// and snap back now and then (PipeWire's PulseAudio server, while another client plays with a
// long buffer), while the audio itself arrives in real time: the stamps follow the arrival
// instead of the reports, with neither a re-anchor nor a jump, so the track keeps its length.
TEST(AudioClockModelTest, LatencyReportsBelowTheReadsLengthDoNotMoveTheStamps) {
    constexpr int64_t kFragment = 480;
    constexpr double kDeviceLatencyNs = 5e6;
    constexpr double kDriftPerSecond = 0.025; // the reports shrink by 25 ms a second ...
    constexpr double kSnapSeconds = 4;        // ... and come back to the truth this often
    AudioClockModel model(kRate);
    int stampJumps = 0;
    double maxErrorMs = 0;
    for (int64_t first = 0; first < 12 * kRate; first += kFragment) {
        const double trueNs = double(kStartNs) + double(first) * kNominalNsPerFrame;
        const double readNs = trueNs + double(kFragment) * kNominalNsPerFrame + kDeviceLatencyNs;
        const double sinceStart = double(first) / kRate;
        const double drift = kDriftPerSecond * std::fmod(sinceStart, kSnapSeconds) * 1e9;
        const double reported = readNs - trueNs - drift;
        const AudioClockModel::Stamp s = model.stamp(
            kFragment, model.firstFrameTime(int64_t(readNs), int64_t(std::llround(reported)), kFragment));
        if (first > 0 && s.reanchored)
            ++stampJumps;
        maxErrorMs = std::max(maxErrorMs, std::abs(double(s.ptsNs) - trueNs) / 1e6);
    }
    EXPECT_EQ(stampJumps, 0);
    EXPECT_EQ(model.anchorCount(), 1);
    EXPECT_LT(maxErrorMs, kDeviceLatencyNs / 1e6 + 1);
}

// How a sound server hands over the audio and reports its latency, as seen against each: reads
// of `fragmentMs` taken back to back from blocks of `blockMs` that reach the reader
// `deliveryMs` after their last frame was captured (plus up to 3 ms of scheduling, and now and
// then 30 ms more); the reported latency is the truth, give or take 1 ms, less a drift that
// grows by `reportDriftPerSecond` and snaps back every `snapSeconds`, plus a start-up excess of
// `firstReportsLongMs` that lasts `staleHoldSeconds` and then fades out over `staleFadeSeconds`.
struct ServerCase {
    const char* name;
    double blockMs;
    double fragmentMs;
    double deliveryMs;
    double reportDriftPerSecond;
    double snapSeconds;
    double firstReportsLongMs;
    bool pipeWire;        // the model is told that the first reports are no guide
    double lostAtSeconds; // the server drops `lostMs` of audio here without telling (< 0: never)
    double lostMs;
    int discontinuities; // steps that do not continue the previous buffer, exactly
    double maxErrorMs;   // worst |stamp - capture time| (from a second after a loss)
    double staleHoldSeconds = 0;
    double staleFadeSeconds = 1;
    double settleSeconds = 0; // stamps before this are not held to maxErrorMs
};

void PrintTo(const ServerCase& c, std::ostream* os) {
    *os << c.name;
}

class AudioClockServerTest : public ::testing::TestWithParam<ServerCase> {};

// Neither latency reports that drift and snap back nor audio handed over in long blocks move
// the stamps: they follow the sample count, never lie after the audio's arrival, keep a second
// of audio a second long on the host clock, and still leave a gap where audio was lost.
TEST_P(AudioClockServerTest, StampsFollowTheSampleCount) {
    const ServerCase& c = GetParam();
    const int64_t block = int64_t(std::llround(c.blockMs * kRate / 1000));
    const int64_t fragment = int64_t(std::llround(c.fragmentMs * kRate / 1000));
    const int64_t lostAt = c.lostAtSeconds < 0 ? INT64_MAX : int64_t(c.lostAtSeconds * kRate);
    const int64_t lost = int64_t(std::llround(c.lostMs * kRate / 1000));
    // Host time of the frame at a stream position (the dropped frames were captured too).
    auto captured = [&](int64_t position) {
        return double(kStartNs) + double(position + (position >= lostAt ? lost : 0)) * kNominalNsPerFrame;
    };
    std::mt19937 random(11);
    std::uniform_real_distribution<double> unit(0, 1);
    AudioClockModel::Config config;
    config.firstReportsUnreliable = c.pipeWire;
    AudioClockModel model(kRate, config);
    int discontinuities = 0, inFuture = 0;
    double maxErrorMs = 0, maxSecondErrorMs = 0, lastWake = 0;
    int64_t previousPts = 0, previousFrames = 0, lastSecondPts = 0, lastSecondFirst = 0;
    for (int64_t blockStart = 0; blockStart < 30 * kRate; blockStart += block) {
        double wake = captured(blockStart + block - 1) + kNominalNsPerFrame + c.deliveryMs * 1e6 +
                      unit(random) * 3e6 + (unit(random) < 0.02 ? 30e6 : 0);
        wake = std::max(wake, lastWake);
        lastWake = wake;
        for (int64_t first = blockStart; first < blockStart + block; first += fragment) {
            const double readNs = wake + double(first - blockStart) / double(fragment) * 20e3;
            const double sinceStart = (captured(first) - double(kStartNs)) / 1e9;
            const double drift =
                c.snapSeconds > 0 ? c.reportDriftPerSecond * std::fmod(sinceStart, c.snapSeconds) * 1e9 : 0;
            const double noise = (2 * unit(random) - 1) * 1e6;
            const double startExcess =
                c.firstReportsLongMs * 1e6 *
                std::clamp(1 - (sinceStart - c.staleHoldSeconds) / c.staleFadeSeconds, 0.0, 1.0);
            const int64_t queuedAfter = blockStart + block - first - fragment;
            const AudioClockModel::Stamp s = model.stampRead(
                fragment, int64_t(readNs), int64_t(readNs - captured(first) - drift + noise + startExcess),
                false, queuedAfter);
            if (first > 0) {
                const double step =
                    double(s.ptsNs - previousPts) - double(previousFrames) * kNominalNsPerFrame;
                if (std::abs(step) >
                    std::max(kNominalNsPerFrame, 0.001 * double(previousFrames) * kNominalNsPerFrame))
                    ++discontinuities;
            }
            if (double(s.ptsNs) + double(fragment) * kNominalNsPerFrame > readNs + 1e6)
                ++inFuture;
            const bool afterLoss = first >= lostAt;
            const int64_t settled = int64_t(c.settleSeconds * kRate);
            if (first >= (afterLoss ? lostAt + kRate : settled))
                maxErrorMs = std::max(maxErrorMs, std::abs(double(s.ptsNs) - captured(first)) / 1e6);
            const bool acrossLoss = first >= lostAt && lastSecondFirst < lostAt + kRate;
            if (first % kRate == 0 && first > 0 && !acrossLoss && lastSecondFirst >= settled)
                maxSecondErrorMs = std::max(maxSecondErrorMs,
                                            std::abs(double(s.ptsNs - lastSecondPts) -
                                                     double(first - lastSecondFirst) * kNominalNsPerFrame) /
                                                1e6);
            if (first % kRate == 0) {
                lastSecondPts = s.ptsNs;
                lastSecondFirst = first;
            }
            previousPts = s.ptsNs;
            previousFrames = fragment;
        }
    }
    std::printf("[figures] %s: %d discontinuities, %d stamps after the arrival, max error %.2f ms, a second "
                "off by up to %.3f ms\n",
                c.name, discontinuities, inFuture, maxErrorMs, maxSecondErrorMs);
    EXPECT_EQ(discontinuities, c.discontinuities);
    EXPECT_EQ(inFuture, 0);
    EXPECT_LT(maxErrorMs, c.maxErrorMs);
    EXPECT_LT(maxSecondErrorMs, 2.0);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, AudioClockServerTest,
    ::testing::Values(
        ServerCase{"pipewire-pulse, reports drift 25 ms/s, snap every 1.5 s", 10, 10, 32, 0.025, 1.5, 0,
                   false, -1, 0, 0, 35},
        ServerCase{"pipewire-pulse, reports drift 30 ms/s to -100 ms", 10, 10, 32, 0.030, 4.7, 0, false, -1,
                   0, 0, 35},
        ServerCase{"pipewire-pulse, drifting reports, 60 ms lost", 10, 10, 32, 0.030, 4.7, 0, false, 10, 60,
                   1, 35},
        // As logged on a null sink's monitor: the promptest reads come 1.5 ms after their audio
        // was played; the first reports are off by -10 to +35 ms, then drift 30 ms/s below zero.
        ServerCase{"first reports 25 ms long, then drifting", 10, 10, 1.5, 0.030, 4.7, 25, false, -1, 0, 0,
                   3},
        ServerCase{"first reports shorter than the read, then drifting", 10, 10, 1.5, 0.030, 4.7, -10, false,
                   -1, 0, 0, 3},
        ServerCase{"pipewire-pulse, first reports 4 ms long, then drifting", 10, 10, 1.5, 0.030, 4.7, 4, true,
                   -1, 0, 0, 3},
        // As logged on a null sink's monitor: the first reports stay 620-710 ms long for 0.6 s,
        // then fall by a fragment a read to the truth, while the reads keep their pace and come
        // 3 ms after the audio was played. The stamps go to the arrival once, not step by step.
        ServerCase{"PulseAudio monitor, first reports 700 ms stale for 0.6 s", 10, 10, 1, 0, 0, 700, false, -1,
                   0, 1, 5, 0.6, 0.7, 1.5},
        ServerCase{"PulseAudio, 2 s blocks read in 10 ms pieces", 2000, 10, 5, 0, 0, 0, false, -1, 0, 0, 5},
        ServerCase{"PulseAudio, 2 s blocks in one piece", 2000, 2000, 5, 0, 0, 0, false, -1, 0, 0, 5},
        ServerCase{"PulseAudio, 10 ms fragments, 60 ms lost", 10, 10, 5, 0, 0, 0, false, 10, 60, 1, 5}),
    [](const auto& info) { return "case" + std::to_string(info.index); });

// A report the read's length allows is taken as it is.
TEST(AudioClockModelTest, APlausibleLatencyReportIsTakenAsItIs) {
    const AudioClockModel model(kRate);
    EXPECT_EQ(model.firstFrameTime(kStartNs, 30'000'000, 480), kStartNs - 30'000'000);
    EXPECT_EQ(model.firstFrameTime(kStartNs, 10'000'000, 480), kStartNs - 10'000'000);
    EXPECT_EQ(model.firstFrameTime(kStartNs, 2'000'000, 480), kStartNs - 10'000'000);
    EXPECT_EQ(model.firstFrameTime(kStartNs, -40'000'000, 480), kStartNs - 10'000'000);
}

// The fitted rate is what the card really runs at.
TEST(AudioClockModelTest, LearnsTheCardsRate) {
    SyntheticCapture capture({1.001, 10, 8, 0.01, 2}, 3);
    AudioClockModel model(kRate);
    for (int i = 0; i < 6000; ++i) {
        const Read r = capture.next();
        model.stamp(r.frames, r.measuredNs);
    }
    EXPECT_NEAR(model.hostTimePerFrameRatio(), 1 / 1.001, 20e-6);
}

} // namespace
