/*
 * Builds video and audio sample buffers in memory, without a capture device. The video makers fill
 * or reuse BGRA bytes and pass them to frameWith, which adds the format and a single timestamp;
 * audioBuffer assembles its own buffer because it describes many samples at once. Pictures depend
 * only on the arguments, so a repeated call gives the same bytes.
 */
#include "SyntheticSamples.h"

#include <cstring>
#include <random>
#include <vector>

namespace Synthetic {

namespace {

// Only the presentation time is valid. The duration stays invalid, so how long a frame lasts has
// to come from what follows it.
SampleBufferRef frameWith(std::shared_ptr<const MediaPayload> payload, VideoFormat format, MediaTime pts) {
    std::vector<SampleTimingInfo> timing{SampleTimingInfo{MediaTime::invalid(), pts, MediaTime::invalid()}};
    return std::make_shared<const SampleBuffer>(format, std::move(timing), std::move(payload), 1,
                                                FrameStatus::Complete);
}

} // namespace

SampleBufferRef videoFrame(int width, int height, MediaTime pts, int seed, int stride) {
    if (stride == 0)
        stride = width * 4;
    // Zero filled, so the padding after each row stays black and transparent.
    std::vector<uint8_t> bytes(size_t(stride) * height, 0);
    // The bar moves 7 pixels per seed and starts again at the left: at width 320, seed 50 gives
    // 350 % 320 = 30. Near the right edge it is cut, not wrapped.
    const int barX = (seed * 7) % width;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = bytes.data() + size_t(y) * stride;
        for (int x = 0; x < width; ++x) {
            uint8_t* p = row + x * 4;
            const bool bar = x >= barX && x < barX + width / 8;
            // The casts wrap at 256, so column 300 gets blue 44.
            p[0] = bar ? 255 : uint8_t(x);
            p[1] = bar ? 255 : uint8_t(y);
            p[2] = bar ? 255 : uint8_t(seed * 3);
            p[3] = 255;
        }
    }
    return frameWith(MediaPayload::adopt(std::move(bytes)),
                     VideoFormat{kPixelFormatBGRA, width, height, stride}, pts);
}

// `picture` must be a video buffer, since its videoFormat() is dereferenced.
SampleBufferRef videoFrameSharing(const SampleBuffer& picture, MediaTime pts) {
    return frameWith(picture.payload(), *picture.videoFormat(), pts);
}

SampleBufferRef noiseFrame(int width, int height, MediaTime pts, unsigned seed) {
    std::mt19937 random(seed);
    std::vector<uint8_t> bytes(size_t(width) * height * 4);
    for (size_t i = 0; i < bytes.size(); i += 4) {
        // One 32-bit draw supplies the three colour bytes; the fourth byte is set to opaque.
        const uint32_t r = random();
        std::memcpy(&bytes[i], &r, 3);
        bytes[i + 3] = 255;
    }
    return frameWith(MediaPayload::adopt(std::move(bytes)),
                     VideoFormat{kPixelFormatBGRA, width, height, width * 4}, pts);
}

SampleBufferRef audioBuffer(int rate, int channels, bool planar, MediaTime pts, double t0, int frames,
                            const std::function<float(double)>& signal) {
    AudioFormat format{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, double(rate), uint32_t(channels), 32};
    // For 480 stereo frames this makes two planes of 480 floats, or one interleaved plane of 960.
    std::vector<std::vector<float>> planes(planar ? channels : 1);
    for (auto& p : planes)
        p.resize(size_t(frames) * (planar ? 1 : channels));
    for (int i = 0; i < frames; ++i) {
        const float v = signal(t0 + double(i) / rate);
        for (int c = 0; c < channels; ++c) {
            if (planar)
                planes[c][i] = v;
            else
                planes[0][size_t(i) * channels + c] = v;
        }
    }
    // The views below hold bare pointers into these vectors. They are taken after the move, and
    // the payload receives `owner` as well, so the memory lives as long as the payload keeps it.
    std::shared_ptr<std::vector<std::vector<float>>> owner =
        std::make_shared<std::vector<std::vector<float>>>(std::move(planes));
    std::vector<MediaPayload::Plane> views;
    for (const auto& p : *owner)
        views.push_back(
            MediaPayload::Plane{reinterpret_cast<const uint8_t*>(p.data()), p.size() * sizeof(float)});
    if (planar)
        format.formatFlags |= kAudioFormatFlagIsNonInterleaved;
    // A single entry serves all samples: each lasts 1/rate, and `pts` belongs to the first.
    std::vector<SampleTimingInfo> timing{
        SampleTimingInfo{MediaTime::make(1, rate), pts, MediaTime::invalid()}};
    return std::make_shared<const SampleBuffer>(
        format, std::move(timing), std::make_shared<const MediaPayload>(std::move(views), owner), frames);
}

} // namespace Synthetic
