/*
 * Reads both clocks afresh on each call, keeping no state.
 */
#include "RecorderClock.h"

#include "platform/media/HostClock.h"

MediaTime SystemRecorderClock::hostTime() const { return HostClock::now(); }

// Can jump when the system time is set.
RecorderClock::WallTime SystemRecorderClock::now() const { return std::chrono::system_clock::now(); }
