#include "platform/wayland/PictureSequence.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

struct SequenceCase {
    const char* name;
    std::vector<uint64_t> seqs;
    std::vector<uint64_t> missing; // what each observation reports
};

void PrintTo(const SequenceCase& c, std::ostream* os) {
    *os << c.name;
}

class PictureSequenceCases : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(PictureSequenceCases, CountsOnlyTrueGaps) {
    const SequenceCase& c = GetParam();
    PictureSequence sequence;
    ASSERT_EQ(c.seqs.size(), c.missing.size());
    for (size_t i = 0; i < c.seqs.size(); ++i)
        EXPECT_EQ(sequence.observe(c.seqs[i]), c.missing[i]) << "seq " << c.seqs[i] << " at " << i;
}

constexpr uint64_t k32Top = 0xffff'ffff;
constexpr uint64_t k64Top = ~uint64_t(0);
constexpr uint64_t kGap = PictureSequence::kLargestGap;

INSTANTIATE_TEST_SUITE_P(
    Numbering, PictureSequenceCases,
    ::testing::Values(
        SequenceCase{"Consecutive", {7, 8, 9, 10}, {0, 0, 0, 0}},
        SequenceCase{"Gaps", {7, 10, 11, 13}, {0, 2, 0, 1}},
        SequenceCase{"AlwaysZero", {0, 0, 0}, {0, 0, 0}},
        SequenceCase{"RepeatedNumber", {4, 4, 5}, {0, 0, 0}},
        SequenceCase{"Wraps32Bits", {k32Top - 1, k32Top, 1}, {0, 0, 1}},
        SequenceCase{"Wraps64Bits", {k64Top - 1, k64Top, 0, 2}, {0, 0, 0, 1}},
        SequenceCase{"StartsAgainLower", {500, 501, 3, 4, 6}, {0, 0, 0, 0, 1}},
        SequenceCase{"JumpBeyondTheLargestGap", {10, 10 + kGap + 2, 10 + kGap + 3}, {0, 0, 0}},
        SequenceCase{"LargestGap", {10, 10 + kGap + 1}, {0, kGap}}),
    [](const ::testing::TestParamInfo<SequenceCase>& info) { return std::string(info.param.name); });

TEST(PictureSequence, ARestartForgetsTheLastNumber) {
    PictureSequence sequence;
    sequence.observe(40);
    sequence.restart();
    EXPECT_EQ(sequence.observe(3), 0u);
    EXPECT_EQ(sequence.observe(5), 1u);
}

} // namespace
