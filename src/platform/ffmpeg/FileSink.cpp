/*
 * Carries the muxer's writes and seeks to a file descriptor by plain system calls, turning errno
 * into AVERROR codes.
 */
#include "platform/ffmpeg/FileSink.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavformat/avio.h>
#include <libavutil/error.h>
}

namespace ffmpeg {

int FileSink::write(const uint8_t* data, size_t size) {
    while (size > 0) {
        const ssize_t put = ::write(m_fd, data, size);
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        // The kernel may take only part: after 4096 of 10000 bytes, the loop goes on with the
        // remaining 5904.
        data += put;
        size -= size_t(put);
    }
    return 0;
}

int64_t FileSink::seek(int64_t offset, int whence) {
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(m_fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    // AVSEEK_FORCE is FFmpeg's own bit, unknown to lseek, so it is masked off.
    const off_t at = ::lseek(m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

} // namespace ffmpeg
