#pragma once

#include "platform/media/MediaTime.h"

#include <chrono>

// The two clocks the recorder reads: the host clock that stamps captured samples (pause
// lengths are measured on it) and the wall clock behind the elapsed time the user sees.
// Tests substitute a synthetic one.
class RecorderClock {
public:
    using WallTime = std::chrono::system_clock::time_point;

    virtual ~RecorderClock() = default;
    virtual MediaTime hostTime() const = 0;
    virtual WallTime now() const = 0;
};

class SystemRecorderClock final : public RecorderClock {
public:
    MediaTime hostTime() const override;
    WallTime now() const override;
};
