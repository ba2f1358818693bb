#include "platform/wayland/ProducerClock.h"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace {

constexpr int64_t ms = 1'000'000;

struct Buffer {
    std::optional<int64_t> producer;
    int64_t arrival;
    int64_t expected;
    ProducerClock::Source source;
};

struct ClockCase {
    const char* name;
    std::vector<Buffer> buffers;
};

class ProducerClockCases : public ::testing::TestWithParam<ClockCase> {};

TEST_P(ProducerClockCases, MapsEachBuffer) {
    ProducerClock clock;
    const ClockCase& c = GetParam();
    for (size_t i = 0; i < c.buffers.size(); ++i) {
        const Buffer& b = c.buffers[i];
        EXPECT_EQ(clock.map(b.producer, b.arrival), b.expected) << "buffer " << i;
        EXPECT_EQ(clock.lastSource(), b.source) << "buffer " << i;
    }
}

using S = ProducerClock::Source;
constexpr int64_t t0 = 5'000'000 * ms; // some time after boot

INSTANTIATE_TEST_SUITE_P(
    Stamps, ProducerClockCases,
    ::testing::Values(
        // A compositor on CLOCK_MONOTONIC: its capture times are kept, earlier than the arrival.
        ClockCase{"HostClockProducerKeepsCaptureTimes",
                  {{t0, t0 + 3 * ms, t0, S::ProducerHostClock},
                   {t0 + 16 * ms, t0 + 21 * ms, t0 + 16 * ms, S::ProducerHostClock}}},
        // Running time from zero: offset from the least delayed buffer, spacing kept.
        ClockCase{"OwnClockGetsTheSmallestOffset",
                  {{0, t0 + 10 * ms, t0 + 10 * ms, S::ProducerOwnClock},
                   {16 * ms, t0 + 20 * ms, t0 + 20 * ms, S::ProducerOwnClock}, // less delayed: offset shrinks
                   {32 * ms, t0 + 40 * ms, t0 + 36 * ms, S::ProducerOwnClock}}}, // delayed: keeps the spacing
        ClockCase{"OwnClockThatJumpsIsMappedAfresh",
                  {{0, t0, t0, S::ProducerOwnClock},
                   {-3000 * ms, t0 + 16 * ms, t0 + 16 * ms, S::ProducerOwnClock}}},
        ClockCase{
            "NoProducerTimeUsesTheArrival",
            {{std::nullopt, t0, t0, S::Arrival}, {std::nullopt, t0 + 16 * ms, t0 + 16 * ms, S::Arrival}}},
        // A stamp never goes back: equal or earlier times step on by the minimum.
        ClockCase{"StampsAlwaysIncrease",
                  {{t0, t0 + 1 * ms, t0, S::ProducerHostClock},
                   {t0, t0 + 2 * ms, t0 + ProducerClock::kMinimumStepNs, S::ProducerHostClock},
                   {std::nullopt, t0, t0 + 2 * ProducerClock::kMinimumStepNs, S::Arrival}}},
        // A time later than the arrival (a clock slightly ahead) is not used beyond the arrival.
        ClockCase{"NeverAfterTheArrival", {{t0 + 500'000, t0, t0, S::ProducerHostClock}}}),
    [](const ::testing::TestParamInfo<ClockCase>& info) { return info.param.name; });

} // namespace
