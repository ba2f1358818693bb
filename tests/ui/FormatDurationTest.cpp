/*
 * Runs formatDuration over a table of second counts, one test per row, and compares the resulting
 * text exactly.
 */
#include "ui/Format.h"

#include <gtest/gtest.h>

#include <limits>

struct DurationCase {
    double seconds;
    const char* text;
};

class FormatDurationTest : public ::testing::TestWithParam<DurationCase> {};

TEST_P(FormatDurationTest, FormatsAsTheBarShowsIt) {
    EXPECT_EQ(formatDuration(GetParam().seconds).toStdString(), GetParam().text)
        << "for " << GetParam().seconds;
}

// Fractions are cut, not rounded, so 59.99 stays at 00:59. Hours appear from 3600 on, unpadded:
// 3725.9 is 3600 + 120 + 5.9, hence 1:02:05. Negative values, NaN and negative infinity must all
// give 00:00.
INSTANTIATE_TEST_SUITE_P(Durations, FormatDurationTest,
                         ::testing::Values(DurationCase{0, "00:00"}, DurationCase{59.99, "00:59"},
                                           DurationCase{60, "01:00"}, DurationCase{65.4, "01:05"},
                                           DurationCase{3599, "59:59"}, DurationCase{3599.999, "59:59"},
                                           DurationCase{3600, "1:00:00"}, DurationCase{3725.9, "1:02:05"},
                                           DurationCase{36000, "10:00:00"}, DurationCase{-5, "00:00"},
                                           DurationCase{-0.5, "00:00"},
                                           DurationCase{std::numeric_limits<double>::quiet_NaN(), "00:00"},
                                           DurationCase{-std::numeric_limits<double>::infinity(), "00:00"}));
