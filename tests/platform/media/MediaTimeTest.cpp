/*
 * Checks media times, held as a value over a timescale, and the sample buffers stamped with them.
 * Arithmetic results are judged mostly by compare(), so a sum may come in any timescale that names
 * the same moment. The last test gives a buffer new times around the same payload.
 */
#include "platform/media/MediaTime.h"
#include "platform/media/SampleBuffer.h"

#include <gtest/gtest.h>

namespace {

MediaTime t(int64_t value, int32_t scale) { return MediaTime::make(value, scale); }

TEST(MediaTime, ArithmeticAcrossTimescalesIsExact) {
    // In the third row 240000 is the least common multiple of both scales: 1001/30000 is
    // 8008/240000 and 1/48000 is 5/240000, which gives 8013 and 8003. The fourth row has a value
    // too large for 32 bits.
    const struct {
        MediaTime a, b;
        MediaTime sum, difference;
    } cases[] = {
        {t(1, 3), t(1, 6), t(1, 2), t(1, 6)},
        {t(1, 30), t(1, 60), t(1, 20), t(1, 60)},
        {t(1001, 30000), t(1, 48000), t(1001 * 8 + 5, 240000), t(1001 * 8 - 5, 240000)},
        {t(11'000'000'000, 1'000'000'000), t(4, 1), t(15, 1), t(7, 1)},
        {t(-5, 2), t(5, 2), t(0, 1), t(-5, 1)},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(compare(c.a + c.b, c.sum), 0) << c.a.value << "/" << c.a.timescale;
        EXPECT_EQ(compare(c.a - c.b, c.difference), 0) << c.a.value << "/" << c.a.timescale;
    }
    // One nanosecond against a 48 kHz sample: no rounding to either timescale.
    const MediaTime mixed = t(1, 1'000'000'000) + t(1, 48000);
    EXPECT_EQ(compare(mixed - t(1, 48000), t(1, 1'000'000'000)), 0);
}

TEST(MediaTime, AnInvalidOperandMakesTheResultInvalid) {
    const MediaTime invalid = MediaTime::invalid();
    EXPECT_FALSE((invalid + t(1, 1)).isValid());
    EXPECT_FALSE((t(1, 1) - invalid).isValid());
    EXPECT_FALSE(MediaTime::make(1, 0).isValid());
    EXPECT_TRUE(MediaTime::zero().isValid());
    // Invalid times equal one another and sort before valid ones, even negative ones, so the
    // ordering stays total.
    EXPECT_EQ(compare(invalid, invalid), 0);
    EXPECT_LT(compare(invalid, t(-100, 1)), 0);
}

TEST(MediaTime, ComparisonOrdersAcrossTimescales) {
    // One third lies between these two nanosecond counts; rounding it to nanoseconds first would
    // make it equal to one of them.
    EXPECT_LT(compare(t(1, 3), t(333'333'334, 1'000'000'000)), 0);
    EXPECT_GT(compare(t(1, 3), t(333'333'333, 1'000'000'000)), 0);
    EXPECT_EQ(compare(t(2, 4), t(1, 2)), 0);
    EXPECT_EQ(compare(MediaTime::zero(), t(0, 90000)), 0);
}

TEST(MediaTime, HugeTimescalesFallBackToTheLargerScaleRounded) {
    // Two coprime large timescales whose common multiple does not fit 32 bits.
    const MediaTime a = t(1, 2'147'483'647), b = t(1, 2'147'483'629);
    const MediaTime sum = a + b;
    ASSERT_TRUE(sum.isValid());
    EXPECT_EQ(sum.timescale, 2'147'483'647);
    EXPECT_TRUE(sum.flags & MediaTime::HasBeenRounded);
    // The smaller-scale operand rounds to one tick, so the sum is 2/2147483647. The expected value
    // uses the midpoint of both scales, and the two differ by about 4e-18.
    EXPECT_NEAR(sum.seconds(), 2.0 / 2'147'483'638.0, 1e-15);
}

TEST(SampleBuffer, ACopyWithNewTimingSharesThePayloadAndKeepsEverythingElse) {
    const auto payload = MediaPayload::adopt(std::vector<uint8_t>(32, 7));
    const SampleBuffer original(VideoFormat{kPixelFormatBGRA, 2, 4, 8}, {{t(1, 60), t(10, 1), MediaTime::invalid()}},
                                payload, 1, FrameStatus::Complete);
    const SampleBufferRef copy = SampleBuffer::copyWithNewTiming(original, {{t(1, 60), t(6, 1), MediaTime::invalid()}});
    ASSERT_TRUE(copy);
    EXPECT_EQ(copy->payload(), payload);
    EXPECT_EQ(copy->presentationTimeStamp(), t(6, 1));
    EXPECT_EQ(original.presentationTimeStamp(), t(10, 1));
    EXPECT_EQ(copy->frameStatus(), FrameStatus::Complete);
    // An empty timing list yields null rather than a buffer without a time.
    EXPECT_EQ(SampleBuffer::copyWithNewTiming(original, {}), nullptr);
    EXPECT_FALSE(SampleBuffer({}, {}, payload, 0).isValid());
}

} // namespace
