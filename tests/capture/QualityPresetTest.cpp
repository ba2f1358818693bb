/*
 * Checks how a display's size in points, its scale and a preset index turn into the recorded size
 * and encoder settings, and which settings the audio tracks get. Each row goes from the preset to
 * the size and from there to the video settings, so a wrong size also shows up as a wrong bit
 * rate.
 */
#include "capture/QualityPreset.h"

#include <gtest/gtest.h>

namespace {

TEST(QualityPreset, SizeFrameRateAndBitRateFollowTheDisplayAndThePreset) {
    const struct {
        // Points times scale gives the pixels to fit: 1512 x 982 at 2 is 3024 x 1964, which preset
        // 1 shrinks to a height of 1200; the width, about 1847.7, becomes the even 1846.
        double pointsW, pointsH, scale;
        long long preset;
        int width, height, fps;
        // Width x height x fps x bits per pixel: 0.11 for H.264 and 0.07 for HEVC, so 3024 x 1964
        // x 60 x 0.07 = 24944371.2.
        double bitRate;
    } cases[] = {
        {1920, 1080, 1, 0, 1920, 1080, 30, 6842880},
        {2560, 1440, 1, 0, 1920, 1080, 30, 6842880},
        {1512, 982, 2, 1, 1846, 1200, 60, 14620320},
        {1512, 982, 2, 2, 3024, 1964, 60, 24944371.2},
        {2560, 1440, 2, 2, 3840, 2160, 60, 34836480},
        {1366, 768, 1, 1, 1366, 768, 60, 1366.0 * 768 * 60 * 0.11}, // smaller than the limit: own size
        {1367, 769, 1, 1, 1366, 768, 60, 1366.0 * 768 * 60 * 0.11}, // odd pixel counts round down to even
        {1920, 1080, 1, 7, 1920, 1080, 60, 1920.0 * 1080 * 60 * 0.11}, // unknown index records like 1
        {1920, 1080, 1, -1, 1920, 1080, 60, 1920.0 * 1080 * 60 * 0.11},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.pointsW << "x" << c.pointsH << "@" << c.scale << " preset " << c.preset);
        const QualityPreset preset = QualityPreset::forIndex(c.preset);
        const VideoDimensions size = videoDimensions(c.scale, QSizeF(c.pointsW, c.pointsH), preset.sizeLimit);
        EXPECT_EQ(size, (VideoDimensions{c.width, c.height}));
        const VideoEncoderSettings s = videoEncoderSettings(preset, size);
        EXPECT_EQ(s.expectedSourceFrameRate, c.fps);
        // A key frame at least every two seconds: 60 frames at 30 fps, 120 at 60 fps.
        EXPECT_EQ(s.maxKeyFrameInterval, 2 * c.fps);
        EXPECT_DOUBLE_EQ(s.averageBitRate, c.bitRate);
        EXPECT_FALSE(s.allowFrameReordering);
        EXPECT_EQ(s.codec, c.preset == 2 ? VideoCodec::HEVC : VideoCodec::H264);
        EXPECT_EQ(s.profileLevel.has_value(), c.preset != 2);
    }
}

TEST(QualityPreset, AudioTracksAreAacAtFortyEightKilohertz) {
    EXPECT_EQ(audioEncoderSettings(1).encoderBitRate, 128000);
    EXPECT_EQ(audioEncoderSettings(2).encoderBitRate, 192000);
    EXPECT_EQ(audioEncoderSettings(2).sampleRate, 48000);
    EXPECT_EQ(audioEncoderSettings(1).formatID, kAudioFormatMPEG4AAC);
}

} // namespace
