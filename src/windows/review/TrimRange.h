#pragma once

#include "platform/export/TimeRange.h"
#include "windows/review/PlayerItem.h"

#include <optional>

// The part of the recording the user kept, or absent when there is no item, the points make
// no range, or the whole recording is selected (nothing is trimmed).
std::optional<TimeRange> trimRange(const PlayerItem* item);
