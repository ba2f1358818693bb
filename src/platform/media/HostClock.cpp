/*
 * Reads the monotonic clock, which wall-clock changes do not set back, as one nanosecond count.
 */
#include "HostClock.h"

#include <ctime>

namespace HostClock {

int64_t nowNanoseconds() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

MediaTime now() { return MediaTime::fromNanoseconds(nowNanoseconds()); }

} // namespace HostClock
