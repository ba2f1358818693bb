/*
 * Checks, through one parameterised test, which size fitWithin gives a picture inside a 1920 by
 * 1080 box.
 */
#include "platform/export/PictureFit.h"

#include <gtest/gtest.h>

namespace {

struct FitCase {
    QSize picture;
    QSize expected;
};

class PictureFitTest : public ::testing::TestWithParam<FitCase> {};

TEST_P(PictureFitTest, FitsInside1080pWithAspectKeptAndEvenSides) {
    EXPECT_EQ(fitWithin(GetParam().picture, QSize(1920, 1080)), GetParam().expected);
}

// The smaller of the two side ratios sets the scale: 2560x1600 gives 0.75 and 0.675, so the width
// becomes 2560 * 0.675 = 1728. The portrait case scales to a width of 607.5, which goes down to
// the even 606.
INSTANTIATE_TEST_SUITE_P(Sizes, PictureFitTest,
                         ::testing::Values(FitCase{{3840, 2160}, {1920, 1080}}, // 4K: half
                                           FitCase{{1920, 1080}, {1920, 1080}}, // already fits
                                           FitCase{{320, 240}, {320, 240}},     // never scaled up
                                           FitCase{{2560, 1600}, {1728, 1080}}, // 16:10, height bound
                                           FitCase{{3840, 1080}, {1920, 540}},  // wide, width bound
                                           FitCase{{1080, 1920}, {606, 1080}},  // portrait
                                           FitCase{{321, 241}, {320, 240}},     // odd sides made even
                                           FitCase{{0, 100}, QSize()}));

} // namespace
