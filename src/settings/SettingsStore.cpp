/*
 * Keeps one JSON object in memory and in step with its file. Every access goes through current(),
 * which compares the file's identity with the remembered one and calls load() when they differ.
 * load() sorts what it finds into a FileState, and write() relies on that state to decide whether
 * it may replace the file, must first move it aside, or must leave it alone. Changes are made on a
 * copy of the current object, which write() then keeps in memory even if saving fails.
 */
#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <utility>

namespace {

int64_t nanoseconds(const timespec& t) {
    return int64_t(t.tv_sec) * 1'000'000'000 + t.tv_nsec;
}

// Closes the file on every return path of load(). Copying is disabled because two owners would
// close the same descriptor twice.
struct Descriptor {
    explicit Descriptor(int f)
        : fd(f) {}
    ~Descriptor() {
        if (fd >= 0)
            ::close(fd);
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int fd;
};

QString systemError(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

QString unsavedTail() {
    return QStringLiteral(" Changes you make now apply until Lumora quits.");
}

QString cannotReadMessage(const QString& path, int error) {
    return QStringLiteral(
               "Lumora can't read its settings file %1 (%2), so it uses the default settings this time "
               "and leaves the file as it is.")
               .arg(path, systemError(error)) +
           unsavedTail();
}

} // namespace

SettingsStore::SettingsStore(QString path)
    : m_path(std::move(path)) {}

std::optional<SettingsStore::Identity> SettingsStore::identityOf(const QString& path, int* error) {
    const QByteArray native = QFile::encodeName(path);
    struct stat st {};
    // stat follows symlinks, so the identity is that of the target, and an edit to the target is
    // noticed.
    if (::stat(native.constData(), &st) != 0) {
        *error = errno;
        // A link that leads nowhere is not a missing file: writing through it would create its
        // target wherever it points.
        struct stat link {};
        if (*error == ENOENT && ::lstat(native.constData(), &link) == 0)
            *error = ELOOP;
        return std::nullopt;
    }
    *error = 0;
    return Identity{
        st.st_mode, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
}

const QJsonObject& SettingsStore::current() {
    int error = 0;
    const std::optional<Identity> identity = identityOf(m_path, &error);
    // The m_loaded test is needed for a missing file: its identity is empty, just like the initial
    // m_identity, and load() would otherwise never run.
    if (!m_loaded || identity != m_identity)
        load(identity, error);
    return m_object;
}

void SettingsStore::load(const std::optional<Identity>& identity, int statError) {
    m_loaded = true;
    m_identity = identity;
    // Cleared first, so each early return below leaves an empty object and the getters fall back
    // to their defaults. The identity is remembered even when loading fails, so a bad file is not
    // read again until it changes.
    m_object = {};
    if (!identity) {
        // ENOTDIR means that a parent in the path is not a folder, so the file cannot exist
        // either.
        if (statError == ENOENT || statError == ENOTDIR) {
            m_state = FileState::Missing;
        } else if (statError == ELOOP) {
            // Treated as corrupt so that write() moves the link itself away before saving.
            m_state = FileState::Corrupt;
        } else {
            m_state = FileState::Unreadable;
            reportProblem(cannotReadMessage(m_path, statError));
        }
        return;
    }
    // Checked before opening: opening a FIFO blocks and reading a device never ends.
    if (!S_ISREG(identity->mode) || identity->size > kMaxFileSize) {
        m_state = FileState::Corrupt;
        return;
    }
    // O_NONBLOCK keeps the open from hanging if the path has become a FIFO since the check; the
    // fstat below then rejects it.
    const Descriptor file(
        ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    const auto unreadable = [this](int error) {
        m_state = FileState::Unreadable;
        reportProblem(cannotReadMessage(m_path, error));
    };
    if (file.fd < 0)
        return unreadable(errno);
    // The path may have been swapped between the check and the open.
    struct stat st {};
    if (::fstat(file.fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFileSize) {
        m_state = FileState::Corrupt;
        return;
    }
    // One byte more than the limit, so that a file that grew past it fills the extra byte and is
    // told apart from one of exactly kMaxFileSize bytes.
    QByteArray bytes(static_cast<qsizetype>(kMaxFileSize) + 1, Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(file.fd, bytes.data() + filled, static_cast<size_t>(bytes.size() - filled));
        // A signal interrupted the call before any data was read, so it is simply tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return unreadable(errno);
        if (n == 0)
            break;
        filled += n;
    }
    if (filled > kMaxFileSize) { // grew since fstat
        m_state = FileState::Corrupt;
        return;
    }
    bytes.truncate(filled);
    QJsonParseError parse{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError || !doc.isObject()) {
        m_state = FileState::Corrupt;
        return;
    }
    m_state = FileState::Valid;
    // Taken from the opened file before reading, not from the earlier path check. If the file is
    // changed or replaced after that, its identity on disk differs and the next current() reads it
    // again.
    m_identity = Identity{
        st.st_mode, st.st_dev, st.st_ino, st.st_size, nanoseconds(st.st_mtim), nanoseconds(st.st_ctim)};
    m_object = doc.object();
}

void SettingsStore::setAsideOddFile() {
    // Keep what the user had: a later repair by hand beats silently losing it.
    const QString aside = m_path + QStringLiteral(".corrupt-") +
                          QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    // rename(2) moves a symlink itself, never what it points to.
    ::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(aside).constData());
}

bool SettingsStore::write(QJsonObject object) {
    // Whatever happens on disk, the change holds for this run.
    m_object = std::move(object);
    if (m_state == FileState::Unreadable) {
        reportProblem(
            QStringLiteral("Lumora can't save its settings: the settings file %1 can't be read, and "
                           "saving would replace it.")
                .arg(m_path) +
            unsavedTail());
        return false;
    }
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (m_state == FileState::Corrupt)
        setAsideOddFile();
    QSaveFile file(m_path);
    bool saved = file.open(QIODevice::WriteOnly);
    if (saved) {
        file.write(QJsonDocument(m_object).toJson(QJsonDocument::Indented));
        // commit() also fails when an earlier write did, so the result of write() needs no check
        // of its own.
        saved = file.commit();
    }
    int error = 0;
    // Refreshed after a failed save too. If the odd file was moved aside, a stale identity would
    // make the next current() reload and lose the change held in memory.
    m_identity = identityOf(m_path, &error);
    if (saved) {
        m_state = FileState::Valid;
        return true;
    }
    if (!m_identity)
        m_state = FileState::Missing;
    reportProblem(
        QStringLiteral("Lumora can't save its settings in %1 (%2).").arg(m_path, file.errorString()) +
        unsavedTail());
    return false;
}

void SettingsStore::reportProblem(const QString& message) {
    // Only the first problem is kept or reported; later ones are dropped.
    if (m_problemReported || m_pendingProblem)
        return;
    if (!m_problemHandler) {
        m_pendingProblem = message;
        return;
    }
    // Set before the call, so a handler that touches the settings and meets another problem does
    // not get called again from within itself.
    m_problemReported = true;
    m_problemHandler(message);
}

void SettingsStore::setProblemHandler(std::function<void(const QString&)> handler) {
    m_problemHandler = std::move(handler);
    if (m_problemHandler && m_pendingProblem && !m_problemReported) {
        m_problemReported = true;
        const QString message = *std::exchange(m_pendingProblem, std::nullopt);
        m_problemHandler(message);
    }
}

QJsonValue SettingsStore::value(const QString& key) {
    return current().value(key);
}

// Starts from the current file contents, so keys that another process has changed meanwhile are
// kept. False means the value was not saved, though value() still returns it.
bool SettingsStore::setValue(const QString& key, const QJsonValue& value) {
    QJsonObject object = current();
    object.insert(key, value);
    return write(std::move(object));
}

bool SettingsStore::remove(const QString& key) {
    QJsonObject object = current();
    // Nothing to remove and nothing wrong with the file, so no write, and a missing file is not
    // created. In the other states write() still runs, to replace the file or report the problem.
    if (!object.contains(key) && (m_state == FileState::Missing || m_state == FileState::Valid))
        return true;
    object.remove(key);
    return write(std::move(object));
}
