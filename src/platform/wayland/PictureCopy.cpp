#include "platform/wayland/PictureCopy.h"

#include <libyuv/planar_functions.h>
#include <libyuv/scale_argb.h>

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
    // libyuv's "ARGB" is the little-endian word A,R,G,B: in memory B,G,R,A, our layout.
    if (picture.width == width && picture.height == height)
        libyuv::ARGBCopy(picture.data, picture.stride, destination, width * 4, width, height);
    else
        libyuv::ARGBScale(picture.data, picture.stride, picture.width, picture.height, destination, width * 4,
                          width, height, libyuv::kFilterBox);
}

} // namespace PictureCopy
