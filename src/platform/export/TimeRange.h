#pragma once

#include "platform/media/MediaTime.h"

// A stretch of a movie's timeline, from start (included) to end (excluded).
struct TimeRange {
    MediaTime start;
    MediaTime end;

    MediaTime duration() const { return end - start; }
    friend bool operator==(const TimeRange& a, const TimeRange& b) { return a.start == b.start && a.end == b.end; }
};
