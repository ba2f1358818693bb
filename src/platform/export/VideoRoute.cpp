#include "platform/export/VideoRoute.h"

#include <algorithm>

namespace {
// Timestamps read back from a container are rounded to its ticks.
constexpr double kTolerance = 1e-6;
} // namespace

std::optional<CopySpan> copySpan(const std::vector<double>& keyFrames, double start, double end) {
    auto first =
        std::find_if(keyFrames.begin(), keyFrames.end(), [&](double t) { return t >= start - kTolerance; });
    auto past =
        std::find_if(keyFrames.begin(), keyFrames.end(), [&](double t) { return t > end + kTolerance; });
    if (first == keyFrames.end() || past == keyFrames.begin())
        return std::nullopt;
    double last = *(past - 1);
    // One key frame in the range leaves nothing to copy between the two re-encoded ends.
    if (!(last > *first + kTolerance))
        return std::nullopt;
    return CopySpan{*first, last};
}

VideoRoute chooseVideoRoute(const VideoSourceFacts& source, QSize bounds, bool trimmed,
                            const std::optional<CopySpan>& span) {
    bool fits = source.size.width() <= bounds.width() && source.size.height() <= bounds.height();
    if (!source.h264 || !fits || source.size.isEmpty())
        return VideoRoute::Encode;
    if (!trimmed)
        return VideoRoute::Copy;
    if (!source.planar420Of8Bits || source.reordersFrames || !source.lengthPrefixed ||
        !source.encodableProfile || !span)
        return VideoRoute::Encode;
    return VideoRoute::SmartCut;
}
