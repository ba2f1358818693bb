/*
 * Builds small read-only samples for the capture tests: tiny video frames and 48 kHz float audio,
 * each with one timing entry whose presentation time is given in seconds. The tone helper makes
 * values that can be passed to the audio builder, which copies them into the sample.
 */
#pragma once

#include "platform/media/SampleBuffer.h"

#include <cmath>
#include <vector>

// Synthetic samples stamped on the host clock, in seconds.
namespace Samples {

inline MediaTime at(double seconds) { return MediaTime::fromSeconds(seconds); }

// The payload is 4 x 4 pixels of 4 bytes, 64 zero bytes in all. The decode time stays invalid
// unless a test passes one.
inline SampleBufferRef frame(double pts, std::optional<FrameStatus> status = FrameStatus::Complete,
                             MediaTime dts = MediaTime::invalid()) {
    return std::make_shared<const SampleBuffer>(VideoFormat{kPixelFormatBGRA, 4, 4, 16},
                                                std::vector<SampleTimingInfo>{{MediaTime::make(1, 60), at(pts), dts}},
                                                MediaPayload::adopt(std::vector<uint8_t>(64)), 1, status);
}

// `samples` holds interleaved values, so the frame count is its size divided by `channels`.
inline SampleBufferRef floatAudio(double pts, const std::vector<float>& samples, int channels = 1,
                                  uint32_t formatID = kAudioFormatLinearPCM, uint32_t flags = kAudioFormatFlagIsFloat) {
    return std::make_shared<const SampleBuffer>(
        AudioFormat{formatID, flags, 48000, static_cast<uint32_t>(channels), 32},
        std::vector<SampleTimingInfo>{{MediaTime::make(1, 48000), at(pts), MediaTime::invalid()}},
        MediaPayload::copyOf(samples.data(), samples.size() * sizeof(float)),
        static_cast<int64_t>(samples.size() / channels));
}

// Takes bytes of any length, even a broken float, and declares a sample count of 0.
inline SampleBufferRef rawAudio(double pts, std::vector<uint8_t> bytes) {
    return std::make_shared<const SampleBuffer>(
        AudioFormat{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 48000, 1, 32},
        std::vector<SampleTimingInfo>{{MediaTime::make(1, 48000), at(pts), MediaTime::invalid()}},
        MediaPayload::adopt(std::move(bytes)), 0);
}

// A 440 Hz tone; the default 480 frames last 10 ms.
inline std::vector<float> sine(float peak, int frames = 480) {
    std::vector<float> v(frames);
    for (int i = 0; i < frames; ++i)
        v[i] = peak * std::sin(2 * M_PI * 440.0 * i / 48000.0);
    return v;
}

} // namespace Samples
