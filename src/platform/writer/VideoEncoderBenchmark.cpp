#include "platform/writer/VideoEncoderBenchmark.h"

#include <cstdint>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

// Rows the page moves between pictures, and how far it scrolls before it starts over.
constexpr int kScrollRows = 12;
constexpr int kScrollRange = 600;

// A page of 16 × 16 blocks of varied colour over a fine gradient: detail an encoder has to
// spend bits on, as windows and text make it, without being noise.
std::vector<uint8_t> page(int width, int height) {
    std::vector<uint8_t> pixels(size_t(width) * 4 * height);
    uint32_t seed = 0x9E3779B9u;
    std::vector<uint32_t> blockColours(size_t((width + 15) / 16) * ((height + 15) / 16));
    for (uint32_t& colour : blockColours) {
        seed = seed * 1664525u + 1013904223u;
        colour = seed >> 8;
    }
    const int blocksPerRow = (width + 15) / 16;
    for (int y = 0; y < height; ++y) {
        uint8_t* row = pixels.data() + size_t(y) * width * 4;
        for (int x = 0; x < width; ++x) {
            const uint32_t colour = blockColours[size_t(y / 16) * blocksPerRow + x / 16];
            const uint8_t fine = uint8_t((x + y) & 0x1F);
            row[4 * x + 0] = uint8_t((colour & 0xFF) / 2 + fine);
            row[4 * x + 1] = uint8_t(((colour >> 8) & 0xFF) / 2 + fine);
            row[4 * x + 2] = uint8_t(((colour >> 16) & 0xFF) / 2 + fine);
            row[4 * x + 3] = 0xFF;
        }
    }
    return pixels;
}

} // namespace

namespace VideoEncoderBenchmark {

std::optional<double> measure(const VideoEncoderSettings& settings, const VideoEncoderCandidate& candidate,
                              const std::atomic<bool>& cancel, Budget budget) {
    Result<std::unique_ptr<VideoEncoder>> opened = VideoEncoder::open(settings, candidate, true);
    if (!opened)
        return std::nullopt;
    VideoEncoder& encoder = *opened.value();
    const std::vector<uint8_t> pixels = page(settings.width, settings.height + kScrollRange);
    const int bytesPerRow = settings.width * 4;
    const int64_t step = VideoEncoder::kTimescale / std::max(settings.expectedSourceFrameRate, 1);
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    if (!packet)
        return std::nullopt;

    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> firstPacket;
    int counted = 0; // packets after the first
    for (int i = 0; i < budget.pictures && !cancel.load(); ++i) {
        const size_t offset = size_t((i * kScrollRows) % kScrollRange) * bytesPerRow;
        if (encoder.sendPicture(pixels.data() + offset, bytesPerRow, i * step) < 0)
            return std::nullopt;
        for (;;) {
            const int rc = encoder.receivePacket(packet.get());
            if (rc == AVERROR(EAGAIN))
                break;
            if (rc < 0)
                return std::nullopt;
            av_packet_unref(packet.get());
            if (!firstPacket)
                firstPacket = Clock::now();
            else
                ++counted;
        }
        if (firstPacket && Clock::now() - *firstPacket >= budget.time)
            break;
    }
    if (cancel.load() || !firstPacket || counted == 0)
        return std::nullopt;
    const double seconds = std::chrono::duration<double>(Clock::now() - *firstPacket).count();
    return counted / seconds;
}

} // namespace VideoEncoderBenchmark
