/*
 * Turns a quality index and a content size into encoder settings: the preset gives the bounding
 * box, frame rate and codec, videoDimensions fits the picture into that box, and
 * videoEncoderSettings derives the bit rate from the result.
 */
#include "QualityPreset.h"

#include <algorithm>
#include <cmath>

QualityPreset QualityPreset::forIndex(long long index) {
    QualityPreset p;
    const bool hevc = index == 2;
    p.sizeLimit = hevc ? QSize(3840, 2400) : QSize(1920, 1200);
    p.frameRate = index == 0 ? 30 : 60;
    p.codec = hevc ? VideoCodec::HEVC : VideoCodec::H264;
    p.bitsPerPixel = hevc ? 0.07 : 0.11;
    if (!hevc)
        p.profileLevel = kVideoProfileH264HighAutoLevel;
    return p;
}

QStringList QualityPreset::titles() {
    return {QStringLiteral("1080p · 30 fps"), QStringLiteral("1080p · 60 fps"), QStringLiteral("4K · 60 fps (HEVC)")};
}

VideoDimensions videoDimensions(double pointPixelScale, QSizeF contentPoints, QSize limit) {
    const double w = pointPixelScale * contentPoints.width();
    const double h = pointPixelScale * contentPoints.height();
    // Written as a negation so that NaN is turned away along with zero and negative sizes.
    if (!(w > 0) || !(h > 0))
        return {};
    // 3840 x 2160 pixels against 1920 x 1200 gives min(0.556, 0.5) = 0.5, so 1920 x 1080; 1367 x
    // 769 already fits and only becomes even, 1366 x 768.
    double k = std::min(limit.height() / h, limit.width() / w);
    k = std::min(k, 1.0);
    const auto even = [](double v) { return static_cast<int>(static_cast<long long>(v) & ~1LL); };
    return {even(w * k), even(h * k)};
}

VideoEncoderSettings videoEncoderSettings(const QualityPreset& preset, VideoDimensions size) {
    VideoEncoderSettings s;
    s.codec = preset.codec;
    s.width = size.width;
    s.height = size.height;
    // 1920 x 1080 at 60 fps is 124,416,000 pixels a second, which in H264 times 0.11 makes about
    // 13.7 Mbit/s.
    const long long pixelsPerSecond = static_cast<long long>(size.width) * size.height * preset.frameRate;
    s.averageBitRate = static_cast<double>(pixelsPerSecond) * (preset.codec == VideoCodec::HEVC ? 0.07 : 0.11);
    s.expectedSourceFrameRate = preset.frameRate;
    s.maxKeyFrameInterval = 2 * preset.frameRate;
    s.allowFrameReordering = false;
    if (preset.codec == VideoCodec::H264)
        s.profileLevel = kVideoProfileH264HighAutoLevel;
    return s;
}

AudioEncoderSettings audioEncoderSettings(int channels) {
    AudioEncoderSettings s;
    s.formatID = kAudioFormatMPEG4AAC;
    s.sampleRate = 48000;
    s.numberOfChannels = channels;
    s.encoderBitRate = channels == 1 ? 128000 : 192000;
    return s;
}
