#include "platform/wayland/PictureCopy.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// A frame is written once here and read next by the writer's thread long after, so its bytes
// have no business in this core's cache: non-temporal stores skip reading every destination line
// before writing it (and evicting the producer's picture to make room), which halves the time of
// a 1080p copy against memcpy.
void streamCopy(const uint8_t* source, uint8_t* destination, size_t bytes) {
#if defined(__SSE2__)
    const size_t head = std::min(bytes, (16 - (reinterpret_cast<uintptr_t>(destination) & 15)) & 15);
    std::memcpy(destination, source, head);
    source += head;
    destination += head;
    bytes -= head;
    const size_t body = bytes & ~size_t(63);
    for (size_t i = 0; i < body; i += 64) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 48), d);
    }
    std::memcpy(destination + body, source + body, bytes - body);
#else
    std::memcpy(destination, source, bytes);
#endif
}

void streamFence() {
#if defined(__SSE2__)
    _mm_sfence(); // the frame is handed to another thread next
#endif
}

} // namespace

namespace PictureCopy {

int effectiveStride(int chunkStride, int width) {
    const int packed = width * 4;
    return chunkStride >= packed ? chunkStride : packed;
}

bool fits(const SourcePicture& picture) {
    if (!picture.data || picture.width <= 0 || picture.height <= 0 || picture.stride < picture.width * 4)
        return false;
    const size_t needed = static_cast<size_t>(picture.stride) * static_cast<size_t>(picture.height - 1) +
                          static_cast<size_t>(picture.width) * 4;
    return needed <= picture.mappedBytes;
}

void copyInto(const SourcePicture& picture, uint8_t* destination, int width, int height) {
    if (picture.width != width || picture.height != height) {
        // libyuv's "ARGB" is the little-endian word A,R,G,B: in memory B,G,R,A, our layout.
        libyuv::ARGBScale(picture.data, picture.stride, picture.width, picture.height, destination, width * 4,
                          width, height, libyuv::kFilterBox);
        return;
    }
    const size_t row = static_cast<size_t>(width) * 4;
    if (static_cast<size_t>(picture.stride) == row) {
        streamCopy(picture.data, destination, row * static_cast<size_t>(height)); // one contiguous plane
    } else {
        for (int y = 0; y < height; ++y)
            streamCopy(picture.data + static_cast<size_t>(y) * picture.stride,
                       destination + static_cast<size_t>(y) * row, row);
    }
    streamFence();
}

} // namespace PictureCopy
