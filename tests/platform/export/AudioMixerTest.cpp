#include "platform/export/AudioMixer.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

std::vector<float> constant(int frames, float left, float right) {
    std::vector<float> v;
    for (int i = 0; i < frames; ++i) {
        v.push_back(left);
        v.push_back(right);
    }
    return v;
}

// Takes everything readable now and trims the result to the frames that read() actually delivered.
std::vector<float> readAll(AudioMixer& mixer) {
    std::vector<float> out(size_t(mixer.readable()) * 2);
    out.resize(size_t(mixer.read(out.data(), mixer.readable())) * 2);
    return out;
}

TEST(AudioMixer, OverlappingSourcesAreSummedAndClipped) {
    AudioMixer mixer(2, 1000);
    auto a = constant(4, 0.25f, 0.75f);
    auto b = constant(4, 0.5f, 0.5f);
    mixer.add(0, 0, a.data(), 4);
    EXPECT_EQ(mixer.readable(), 0) << "the second source has delivered nothing yet";
    mixer.add(1, 0, b.data(), 4);
    ASSERT_EQ(mixer.readable(), 4);
    auto out = readAll(mixer);
    ASSERT_EQ(out.size(), 8u);
    EXPECT_FLOAT_EQ(out[0], 0.75f);
    EXPECT_FLOAT_EQ(out[1], 1.0f) << "0.75 + 0.5 is clipped";
}

TEST(AudioMixer, SourcesStartingAtDifferentPositionsLineUpOnTheTimeline) {
    AudioMixer mixer(2, 1000);
    auto a = constant(10, 0.1f, 0.1f);
    auto b = constant(4, 0.2f, 0.2f);
    mixer.add(0, 0, a.data(), 10);
    mixer.add(1, 6, b.data(), 4); // starts 6 frames later
    mixer.finish(0);
    mixer.finish(1);
    auto out = readAll(mixer);
    ASSERT_EQ(out.size(), 20u);
    EXPECT_FLOAT_EQ(out[5 * 2], 0.1f);
    EXPECT_FLOAT_EQ(out[6 * 2], 0.1f + 0.2f);
    EXPECT_FLOAT_EQ(out[9 * 2 + 1], 0.1f + 0.2f);
    EXPECT_TRUE(mixer.atEnd());
}

TEST(AudioMixer, FramesBeforeTheStartAndAfterTheEndAreDropped) {
    AudioMixer mixer(1, 1000);
    mixer.setEnd(5);
    std::vector<float> ramp;
    // Frame i holds i / 100, so an output value tells which input frame it came from.
    for (int i = 0; i < 10; ++i)
        ramp.insert(ramp.end(), {float(i) / 100, float(i) / 100});
    mixer.add(0, -3, ramp.data(), 10); // frames -3..6: 0..2 lie before the start
    auto out = readAll(mixer);
    ASSERT_EQ(out.size(), 10u) << "positions 0..4";
    EXPECT_FLOAT_EQ(out[0], 0.03f);
    EXPECT_FLOAT_EQ(out[8], 0.07f);
    // The source was never finished, so reaching the end position is enough.
    EXPECT_TRUE(mixer.atEnd());
}

TEST(AudioMixer, ASilentSourceHoldsTheOthersBackOnlyUpToTheLag) {
    AudioMixer mixer(2, 100);
    auto a = constant(300, 0.5f, 0.5f);
    mixer.add(0, 0, a.data(), 300);
    EXPECT_EQ(mixer.readable(), 200) << "source 1 is silent; source 0 may run 100 frames ahead";
    auto out = readAll(mixer);
    EXPECT_FLOAT_EQ(out.back(), 0.5f);
    auto late = constant(50, 0.25f, 0.25f);
    mixer.add(1, 0, late.data(), 50); // arrives for a stretch already read: dropped
    mixer.finish(0);
    mixer.finish(1);
    out = readAll(mixer);
    // 200 of the 300 frames were read before, which leaves 100 frames or 200 floats. They hold 0.5
    // and not 0.75, as the late block added nothing.
    ASSERT_EQ(out.size(), 200u);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
}

// The export reads whichever source is furthest behind: however late one delivers, nothing of
// it is dropped, and one that jumps far ahead over a stretch it has nothing for lands there.
TEST(AudioMixer, WithoutALagLimitEverySourceIsMixedWholeWhereverItLands) {
    AudioMixer mixer(2, AudioMixer::kNoLagLimit);
    const int64_t far = 3 * AudioMixer::kBufferedAhead;
    auto a = constant(int(far + 10), 0.5f, 0.5f);
    auto late = constant(10, 0.25f, 0.25f);
    mixer.add(1, far, late.data(), 10); // far ahead: waits aside
    mixer.add(0, 0, a.data(), 100);
    EXPECT_EQ(mixer.readable(), 100) << "the source behind decides what is ready";
    std::vector<float> out = readAll(mixer);
    EXPECT_FLOAT_EQ(out[0], 0.5f);
    mixer.add(0, 100, a.data() + 200, far - 90);
    mixer.finish(0);
    mixer.finish(1);
    out = readAll(mixer);
    ASSERT_EQ(out.size(), size_t(far - 90) * 2);
    EXPECT_FLOAT_EQ(out[size_t(far - 101) * 2], 0.5f) << "the frame before the jump";
    EXPECT_FLOAT_EQ(out[size_t(far - 100) * 2], 0.75f) << "the far block is summed at its place";
    EXPECT_FLOAT_EQ(out.back(), 0.75f);
    EXPECT_TRUE(mixer.atEnd());
}

TEST(AudioMixer, ResetStartsAgainAtANewPosition) {
    AudioMixer mixer(1, 100);
    auto a = constant(10, 0.5f, 0.5f);
    mixer.add(0, 0, a.data(), 10);
    mixer.finish(0);
    // Also undoes finish(), since source 0 delivers again below.
    mixer.reset(48000);
    EXPECT_EQ(mixer.readable(), 0);
    EXPECT_FALSE(mixer.atEnd());
    mixer.add(0, 48000 + 2, a.data(), 10);
    mixer.finish(0);
    auto out = readAll(mixer);
    ASSERT_EQ(out.size(), 24u) << "two frames of silence, then the ten frames";
    EXPECT_FLOAT_EQ(out[0], 0.0f);
    EXPECT_FLOAT_EQ(out[4], 0.5f);
}

} // namespace
