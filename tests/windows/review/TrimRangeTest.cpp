/*
 * Checks trimRange against a table of in and out points, a duration and the range that should come
 * back. Each row becomes one run of the parameterised test, which builds a PlayerItem from the
 * row, or passes null, and compares the answer in seconds. A missing point falls back to the
 * recording's start or end, while empty, reversed and whole-length selections give no range.
 */
#include "windows/review/TrimRange.h"

#include <gtest/gtest.h>

namespace {

const MediaTime kDuration = MediaTime::make(10'000'000, 1'000'000); // 10 s
const MediaTime kInvalid = MediaTime::invalid();
// Timescale 600 holds the table's fractions exactly: 7.25 s is 4350 units and 9.5 s is 5700, so
// the results can be compared as doubles.
MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds, 600); }

struct TrimCase {
    const char* name;
    bool hasItem;
    MediaTime duration;
    MediaTime in;
    MediaTime out;
    // Start and end in seconds, or nullopt when no trim is expected.
    std::optional<std::pair<double, double>> expected;
};

class TrimRangeTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimRangeTest, DerivesTheKeptRangeFromTheItemsPoints) {
    const TrimCase& c = GetParam();
    PlayerItem item{c.duration, c.in, c.out};
    std::optional<TimeRange> range = trimRange(c.hasItem ? &item : nullptr);
    // ASSERT leaves the test on a mismatch, so expected is only dereferenced below when it holds a
    // pair.
    ASSERT_EQ(range.has_value(), c.expected.has_value());
    if (range) {
        EXPECT_DOUBLE_EQ(range->start.seconds(), c.expected->first);
        EXPECT_DOUBLE_EQ(range->end.seconds(), c.expected->second);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, TrimRangeTest,
    ::testing::Values(
        TrimCase{"no_item", false, kDuration, at(1), at(2), std::nullopt},
        TrimCase{"no_points_is_the_whole_recording", true, kDuration, kInvalid, kInvalid, std::nullopt},
        TrimCase{"only_an_out_point", true, kDuration, kInvalid, at(4), std::pair{0.0, 4.0}},
        TrimCase{"only_an_in_point", true, kDuration, at(3), kInvalid, std::pair{3.0, 10.0}},
        TrimCase{"end_equals_start", true, kDuration, at(5), at(5), std::nullopt},
        TrimCase{"end_before_start", true, kDuration, at(6), at(2), std::nullopt},
        TrimCase{"no_duration_and_no_out_point", true, kInvalid, at(1), kInvalid, std::nullopt},
        // The whole range on another timescale than the duration's is still the whole range.
        TrimCase{"whole_range_selected", true, kDuration, at(0), MediaTime::make(6000, 600), std::nullopt},
        TrimCase{"whole_range_from_a_nonzero_timescale_zero", true, kDuration, MediaTime::make(0, 90000), kDuration,
                 std::nullopt},
        TrimCase{"a_real_range", true, kDuration, at(1.5), at(7.25), std::pair{1.5, 7.25}},
        TrimCase{"start_at_zero_end_before_the_end", true, kDuration, at(0), at(9.5), std::pair{0.0, 9.5}}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
