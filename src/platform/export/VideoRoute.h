#pragma once

#include <QSize>

#include <optional>
#include <vector>

// How an export carries the picture across.
enum class VideoRoute {
    Copy,     // every packet as it is: nothing is trimmed and nothing needs scaling
    SmartCut, // whole groups copied, only the frames before the first and after the last key frame re-encoded
    Encode,   // everything decoded and re-encoded
};

// The part of a trimmed range whose packets can be copied: from the first key frame at or after
// the range's start up to (not including) the last key frame at or before its end.
struct CopySpan {
    double from = 0;
    double to = 0;
    friend bool operator==(const CopySpan&, const CopySpan&) = default;
};

// What the exporter knows about the source's picture, in terms that do not depend on FFmpeg.
struct VideoSourceFacts {
    bool h264 = false;
    QSize size;
    bool planar420Of8Bits = false; // what the re-encoded frames are made of
    bool reordersFrames = false;   // B-frames: copied and re-encoded groups would not join cleanly
    bool lengthPrefixed = false;   // MP4-style packets with 4-byte lengths and a parameter-set record
    bool encodableProfile = false; // one the re-encoded ends can be made in (baseline, main, high)
};

// Key frame times in seconds, ascending; the range is [start, end).
std::optional<CopySpan> copySpan(const std::vector<double>& keyFrames, double start, double end);

// `span` is only looked at for a trimmed export.
VideoRoute chooseVideoRoute(const VideoSourceFacts& source, QSize bounds, bool trimmed,
                            const std::optional<CopySpan>& span);
