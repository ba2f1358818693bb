#pragma once

#include "platform/ffmpeg/OutputSink.h"

namespace ffmpeg {

// Writes straight into an open file descriptor, which stays its owner's.
class FileSink final : public OutputSink {
public:
    explicit FileSink(int fd)
        : m_fd(fd) {}

    int write(const uint8_t* data, size_t size) override;
    int64_t seek(int64_t offset, int whence) override;

private:
    const int m_fd;
};

} // namespace ffmpeg
