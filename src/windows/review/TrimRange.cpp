/*
 * Turns the two playback end points of a player item into a time range, with zero and the item's
 * duration standing in for points that aren't valid.
 */
#include "windows/review/TrimRange.h"

std::optional<TimeRange> trimRange(const PlayerItem* item) {
    if (!item)
        return std::nullopt;
    MediaTime start = item->reversePlaybackEndTime.isValid() ? item->reversePlaybackEndTime : MediaTime::zero();
    MediaTime end = item->forwardPlaybackEndTime.isValid() ? item->forwardPlaybackEndTime : item->duration;
    // Equal points count as no range too.
    if (!end.isValid() || compare(end, start) <= 0)
        return std::nullopt;
    if (compare(start, MediaTime::zero()) == 0 && compare(end, item->duration) == 0)
        return std::nullopt;
    return TimeRange{start, end};
}
