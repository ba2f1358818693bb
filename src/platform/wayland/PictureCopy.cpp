#include "platform/wayland/PictureCopy.h"

#include <libyuv/scale_argb.h>

#include <algorithm>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define LUMORA_STREAMING_STORES 1
#endif

namespace {

constexpr size_t kLine = 64; // a cache line: the unit non-temporal stores fill

#ifdef LUMORA_STREAMING_STORES
// Copies whole cache lines to a line-aligned destination.
using LineCopy = void (*)(const uint8_t* source, uint8_t* destination, size_t bytes);

void copyLinesSse2(const uint8_t* source, uint8_t* destination, size_t bytes) {
    for (size_t i = 0; i < bytes; i += kLine) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 16));
        const __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 32));
        const __m128i d = _mm_loadu_si128(reinterpret_cast<const __m128i*>(source + i + 48));
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i), a);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 16), b);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 32), c);
        _mm_stream_si128(reinterpret_cast<__m128i*>(destination + i + 48), d);
    }
}

__attribute__((target("avx2"))) void copyLinesAvx2(const uint8_t* source, uint8_t* destination,
                                                   size_t bytes) {
    for (size_t i = 0; i < bytes; i += kLine) {
        const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i));
        const __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(source + i + 32));
        _mm256_stream_si256(reinterpret_cast<__m256i*>(destination + i), a);
        _mm256_stream_si256(reinterpret_cast<__m256i*>(destination + i + 32), b);
    }
}

// Picked while static objects are made, so the feature check must run its detection first.
const LineCopy kCopyLines = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") ? copyLinesAvx2 : copyLinesSse2;
}();
#endif

// A frame is written once here and read next by the writer's thread long after, so its bytes
// have no business in this core's cache: non-temporal stores skip reading every destination line
// before writing it (and evicting the producer's picture to make room), which takes a fifth to a
// third off a 1080p copy against memcpy or libyuv's row copy.
void streamCopy(const uint8_t* source, uint8_t* destination, size_t bytes) {
#ifdef LUMORA_STREAMING_STORES
    const size_t head =
        std::min(bytes, (kLine - (reinterpret_cast<uintptr_t>(destination) & (kLine - 1))) & (kLine - 1));
    std::memcpy(destination, source, head);
    const size_t body = (bytes - head) & ~(kLine - 1);
    kCopyLines(source + head, destination + head, body);
    std::memcpy(destination + head + body, source + head + body, bytes - head - body);
#else
    std::memcpy(destination, source, bytes);
#endif
}

void streamFence() {
#ifdef LUMORA_STREAMING_STORES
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
