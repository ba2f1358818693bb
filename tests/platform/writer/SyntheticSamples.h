#pragma once

#include "platform/media/SampleBuffer.h"

#include <functional>
#include <memory>

// Sample buffers made up for writer tests, stamped on a made-up host clock.
namespace Synthetic {

// A BGRA frame whose picture depends on `seed` (a moving bar), `stride` ≥ width × 4.
SampleBufferRef videoFrame(int width, int height, MediaTime pts, int seed, int stride = 0);
// A frame sharing an existing payload (for floods of frames without copying pictures).
SampleBufferRef videoFrameSharing(const SampleBuffer& picture, MediaTime pts);
// A frame of random noise: hard to compress, so the file grows fast.
SampleBufferRef noiseFrame(int width, int height, MediaTime pts, unsigned seed);

// `frames` frames of 32-bit float PCM from `signal(t)` (t in seconds on the source timeline,
// sample i at t = t0 + i / rate), the same value in every channel.
SampleBufferRef audioBuffer(int rate, int channels, bool planar, MediaTime pts, double t0, int frames,
                            const std::function<float(double)>& signal);

} // namespace Synthetic
