#pragma once

#include <cstddef>
#include <cstdint>

namespace ffmpeg {

// Where a Muxer's bytes go. Called on the thread that drives the muxer, with its lock held.
class OutputSink {
public:
    virtual ~OutputSink() = default;
    // 0, or an AVERROR code.
    virtual int write(const uint8_t* data, size_t size) = 0;
    // As lseek, with FFmpeg's AVSEEK_SIZE (the size, position unchanged) and AVSEEK_FORCE bits:
    // the new position, or an AVERROR code.
    virtual int64_t seek(int64_t offset, int whence) = 0;
};

} // namespace ffmpeg
