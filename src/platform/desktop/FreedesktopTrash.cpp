#include "platform/desktop/FreedesktopTrash.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>

namespace {

QByteArray native(const QString& path) {
    return QFile::encodeName(path);
}

// A folder of the trash: created 0700 when missing; an existing one must be a real folder (a
// link could send trashed files anywhere).
bool ensurePrivateFolder(const QByteArray& path) {
    if (::mkdir(path.constData(), 0700) == 0)
        return true;
    struct stat st {};
    return errno == EEXIST && ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir -p with 0700 for what it creates: the XDG data folder may not exist yet on a new home.
bool ensureFolderPath(const QString& path) {
    const QString clean = QDir::cleanPath(path);
    int from = 1;
    while (true) {
        const int slash = clean.indexOf(QLatin1Char('/'), from);
        const QString part = slash < 0 ? clean : clean.left(slash);
        struct stat st {};
        if (::stat(native(part).constData(), &st) != 0 && ::mkdir(native(part).constData(), 0700) != 0 &&
            errno != EEXIST)
            return false;
        if (slash < 0)
            return QFileInfo(clean).isDir();
        from = slash + 1;
    }
}

struct TrashFolder {
    QString root;       // holds files/ and info/
    QString pathsBelow; // the info file's path is relative to this one; empty: absolute
};

bool prepare(const TrashFolder& trash) {
    return ensurePrivateFolder(native(trash.root)) &&
           ensurePrivateFolder(native(trash.root + QStringLiteral("/files"))) &&
           ensurePrivateFolder(native(trash.root + QStringLiteral("/info")));
}

QString homeDataFolder() {
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return xdg;
    return QDir::homePath() + QStringLiteral("/.local/share");
}

dev_t deviceOf(const QString& path, bool* ok) {
    struct stat st {};
    *ok = ::lstat(native(path).constData(), &st) == 0;
    return st.st_dev;
}

// The top folder of the file system that holds `path`: the last parent on the same device.
QString mountTopOf(const QString& path, dev_t device) {
    QString top = QFileInfo(path).absolutePath();
    while (top != QStringLiteral("/")) {
        const QString parent = QFileInfo(top).absolutePath();
        bool ok = false;
        if (deviceOf(parent, &ok) != device || !ok)
            break;
        top = parent;
    }
    return top;
}

// $topdir/.Trash/$uid when an administrator set up a shared, sticky .Trash; else $topdir/.Trash-$uid.
std::optional<TrashFolder> topTrash(const QString& top) {
    const QString uid = QString::number(::getuid());
    const QString base = top == QStringLiteral("/") ? QString() : top;
    const QString shared = base + QStringLiteral("/.Trash");
    struct stat st {};
    if (::lstat(native(shared).constData(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & S_ISVTX)) {
        const TrashFolder own{shared + QLatin1Char('/') + uid, top};
        if (prepare(own))
            return own;
    }
    const TrashFolder own{base + QStringLiteral("/.Trash-") + uid, top};
    if (prepare(own))
        return own;
    return std::nullopt;
}

// The trash for a file on `device`: the home trash when it lives on that file system.
std::optional<TrashFolder> trashFor(const QString& path, dev_t device) {
    const QString data = homeDataFolder();
    const TrashFolder home{data + QStringLiteral("/Trash"), QString()};
    bool ok = false;
    if (ensureFolderPath(data) && prepare(home) &&
        deviceOf(home.root + QStringLiteral("/files"), &ok) == device && ok)
        return home;
    return topTrash(mountTopOf(path, device));
}

QString candidateName(const QString& name, int n) {
    if (n == 1)
        return name;
    const QFileInfo info(name);
    const QString suffix = info.completeSuffix();
    const QString stem = suffix.isEmpty() ? name : name.left(name.size() - suffix.size() - 1);
    return suffix.isEmpty() ? QStringLiteral("%1 %2").arg(stem).arg(n)
                            : QStringLiteral("%1 %2.%3").arg(stem).arg(n).arg(suffix);
}

bool writeAll(int fd, const QByteArray& bytes) {
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + done, static_cast<size_t>(bytes.size() - done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += n;
    }
    return true;
}

} // namespace

FreedesktopTrash::FreedesktopTrash(std::function<QDateTime()> now)
    : m_now(std::move(now)) {}

QByteArray FreedesktopTrash::infoFor(const QByteArray& path, const QDateTime& deleted) {
    return QByteArrayLiteral("[Trash Info]\nPath=") + path.toPercentEncoding("/") +
           QByteArrayLiteral("\nDeletionDate=") +
           deleted.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")).toLatin1() + '\n';
}

bool FreedesktopTrash::moveToTrash(const QString& path) {
    const QString source = QFileInfo(path).absoluteFilePath();
    bool exists = false;
    const dev_t device = deviceOf(source, &exists);
    if (!exists)
        return false;
    const std::optional<TrashFolder> trash = trashFor(source, device);
    if (!trash)
        return false;
    const QByteArray original =
        native(trash->pathsBelow.isEmpty() ? source : QDir(trash->pathsBelow).relativeFilePath(source));
    const QByteArray info = infoFor(original, m_now ? m_now() : QDateTime::currentDateTime());
    const QString name = QFileInfo(source).fileName();
    for (int n = 1; n < 10000; ++n) {
        const QString candidate = candidateName(name, n);
        const QByteArray infoPath =
            native(trash->root + QStringLiteral("/info/") + candidate + QStringLiteral(".trashinfo"));
        const QByteArray target = native(trash->root + QStringLiteral("/files/") + candidate);
        // The info file is created exclusively first: it reserves the name against another
        // program trashing a file of the same name at the same moment.
        const int fd =
            ::open(infoPath.constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd < 0) {
            if (errno == EEXIST)
                continue;
            return false;
        }
        struct stat st {};
        const bool nameFree = ::lstat(target.constData(), &st) != 0 && errno == ENOENT;
        const bool written = nameFree && writeAll(fd, info);
        ::close(fd);
        if (!nameFree) {
            ::unlink(infoPath.constData());
            continue;
        }
        if (!written || ::rename(native(source).constData(), target.constData()) != 0) {
            ::unlink(infoPath.constData());
            return false;
        }
        return true;
    }
    return false;
}
