#pragma once

#include "platform/media/MediaTime.h"

// The clock that stamps every captured frame and audio buffer: CLOCK_MONOTONIC in nanoseconds.
namespace HostClock {
MediaTime now();
int64_t nowNanoseconds();
} // namespace HostClock
