#include "platform/base/ExclusiveFile.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace ExclusiveFile {

int create(const QString& path) {
    // O_EXCL with O_CREAT never follows a link at the last component, dangling or not.
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

std::optional<QString> createUnique(const QString& folder, const QString& stem, const QString& suffix,
                                    int* error) {
    QByteArray name = QFile::encodeName(QDir(folder).filePath(stem + QStringLiteral("XXXXXX") + suffix));
    const QByteArray encodedSuffix = QFile::encodeName(suffix);
    const int fd = ::mkostemps(name.data(), static_cast<int>(encodedSuffix.size()), O_CLOEXEC);
    if (fd < 0) {
        *error = errno;
        return std::nullopt;
    }
    // mkstemp makes the file readable by its owner only; an export is shared like any other file.
    // (Reading the umask means setting it, which would race with other threads creating files.)
    ::fchmod(fd, 0644);
    ::close(fd);
    *error = 0;
    return QFile::decodeName(name);
}

} // namespace ExclusiveFile
