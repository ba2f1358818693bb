/*
 * Measures free space with one statvfs call; failure gives nothing, which callers can tell from a
 * full disk's zero.
 */
#include "platform/base/FreeSpace.h"

#include <QFile>

#include <sys/statvfs.h>

std::optional<uint64_t> FileSystemFreeSpace::bytesAvailable(const QString& folder) const {
    struct statvfs fs {};
    if (::statvfs(QFile::encodeName(folder).constData(), &fs) != 0)
        return std::nullopt;
    // f_bavail counts units of f_frsize bytes: 1000 units of 4096 make 4096000.
    return uint64_t(fs.f_bavail) * uint64_t(fs.f_frsize);
}
