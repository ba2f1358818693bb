#pragma once

#include <cstddef>
#include <cstdint>

// A 32-bit picture as a producer mapped it: B,G,R,x or B,G,R,A bytes, rows `stride` apart.
struct SourcePicture {
    const uint8_t* data = nullptr;
    size_t mappedBytes = 0; // from data to the end of what is readable
    int width = 0;
    int height = 0;
    int stride = 0;
};

namespace PictureCopy {

// The row stride of a buffer whose chunk gives `chunkStride`: producers that pack rows tightly
// may leave it 0 (or, wrongly, less than a row), then the rows are exactly width × 4 bytes apart.
int effectiveStride(int chunkStride, int width);

// Whether every row of the picture lies inside the mapping; a buffer that lies about its size
// must never make us read past it.
bool fits(const SourcePicture& picture);

// The picture in BGRA at the destination size, packed rows; scaled (box filter) when the sizes
// differ. The source must fit.
void copyInto(const SourcePicture& picture, uint8_t* destination, int width, int height);

} // namespace PictureCopy
