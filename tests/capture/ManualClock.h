#pragma once

#include "capture/RecorderClock.h"

#include <atomic>

// A host clock and a wall clock that move only when the test says so, in step with each other.
class ManualClock final : public RecorderClock {
public:
    void set(double seconds) { m_nanoseconds = static_cast<int64_t>(seconds * 1e9 + (seconds >= 0 ? 0.5 : -0.5)); }
    MediaTime hostTime() const override { return MediaTime::fromNanoseconds(m_nanoseconds); }
    WallTime now() const override {
        return WallTime(std::chrono::duration_cast<WallTime::duration>(std::chrono::nanoseconds(m_nanoseconds.load())));
    }

private:
    std::atomic<int64_t> m_nanoseconds{0};
};
