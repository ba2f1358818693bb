#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/writer/VideoEncoder.h"

#include <atomic>
#include <chrono>
#include <optional>

// How many pictures a second an encoder keeps at a take's settings: a short encode of a page
// that scrolls by a few rows each picture (every picture differs, as in a full-screen
// motion take), converted from BGRA as a take's pictures are. Counted from the first packet,
// so that the encoder's own start-up and look-ahead are left out.
namespace VideoEncoderBenchmark {

struct Budget {
    std::chrono::milliseconds time{1500}; // of steady encoding, after the first packet
    int pictures = 240;                   // at most
};

// Frames per second, or nothing when the encoder could not be opened or `cancel` was set.
// Runs on the calling thread, for about the budget's time.
std::optional<double> measure(const VideoEncoderSettings& settings, const VideoEncoderCandidate& encoder,
                              const std::atomic<bool>& cancel, Budget budget = {});

} // namespace VideoEncoderBenchmark
