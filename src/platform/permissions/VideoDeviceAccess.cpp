/*
 * Decides camera permission by opening the video nodes in numeric order and judging the error
 * codes. probe() collects one result per node and statusFromOpenResults() reduces them to a
 * status.
 */
#include "platform/permissions/VideoDeviceAccess.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace VideoDeviceAccess {

namespace {

int openForReading(const QString& path) {
    // Non-blocking, so a device held by another program cannot stall the poll.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    // errno is returned at once, before another call can overwrite it.
    if (fd < 0)
        return errno;
    ::close(fd);
    return 0;
}

bool isAccessError(int error) { return error == EACCES || error == EPERM; }

} // namespace

QStringList deviceNodes(const QString& directory) {
    static const QRegularExpression name(QStringLiteral("^video(\\d+)$"));
    // Sorting on the parsed number puts video2 before video10, which sorting by name would not.
    QList<std::pair<qulonglong, QString>> found;
    // Device nodes are not regular files, so QDir lists them only with the System filter.
    const QStringList entries = QDir(directory).entryList(QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        const QRegularExpressionMatch match = name.match(entry);
        if (match.hasMatch())
            found.append({match.captured(1).toULongLong(), QDir(directory).filePath(entry)});
    }
    std::sort(found.begin(), found.end());
    QStringList nodes;
    for (const auto& [number, path] : found)
        nodes << path;
    return nodes;
}

// One success outweighs any refusal: {EACCES, 0} is authorized, {EBUSY, EACCES} is denied, and
// {EBUSY} or an empty list is authorized.
PermissionStatus statusFromOpenResults(const QList<int>& results) {
    const bool anyOpened = std::any_of(results.begin(), results.end(), [](int r) { return r == 0; });
    const bool anyRefused = std::any_of(results.begin(), results.end(), isAccessError);
    return (anyRefused && !anyOpened) ? PermissionStatus::denied : PermissionStatus::authorized;
}

PermissionStatus probe(const QString& directory, const Opener& opener) {
    const Opener open = opener ? opener : Opener(openForReading);
    QList<int> results;
    for (const QString& node : deviceNodes(directory)) {
        const int result = open(node);
        results << result;
        // A success already settles the status, so the remaining devices are left unopened.
        if (result == 0)
            break;
    }
    return statusFromOpenResults(results);
}

} // namespace VideoDeviceAccess
