#include "platform/writer/PositionalIo.h"

#include <cerrno>

#include <unistd.h>

namespace PositionalIo {

int writeAt(int fd, const void* from, size_t size, uint64_t offset) {
    const auto* p = static_cast<const uint8_t*>(from);
    while (size > 0) {
        const ssize_t put = ::pwrite(fd, p, size, off_t(offset));
        if (put < 0 && errno == EINTR)
            continue;
        if (put < 0)
            return errno;
        if (put == 0)
            return EIO;
        p += put;
        size -= size_t(put);
        offset += uint64_t(put);
    }
    return 0;
}

bool readAt(int fd, void* into, size_t size, uint64_t offset) {
    auto* p = static_cast<uint8_t*>(into);
    while (size > 0) {
        const ssize_t got = ::pread(fd, p, size, off_t(offset));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        p += got;
        size -= size_t(got);
        offset += uint64_t(got);
    }
    return true;
}

} // namespace PositionalIo
