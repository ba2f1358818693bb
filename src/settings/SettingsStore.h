#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <optional>

// The per-user key-value store: one JSON object in a file, each value keeping its kind
// (boolean, number, text). Every write replaces the file atomically, so a crash never leaves
// half a file.
//
// Reads are served from memory; the file is read again only when its identity on disk (inode,
// size, modification and change times) differs from what was read last, so another process's
// edit is still seen. Only a regular file of at most kMaxFileSize bytes is read: anything else
// (a device, a FIFO, a folder, a huge file) reads as empty without being opened or read, and is
// moved aside, like a corrupt file, before the next write.
//
// A file that exists but cannot be read (permissions) is not corrupt: it is kept, the defaults
// are used for this run and nothing is written over it. When a change cannot be saved (that
// file, a read-only file or folder), it still holds in memory for this run and the problem is
// reported once, through the handler, with a message for the user.
class SettingsStore final {
public:
    // A settings file is a few hundred bytes; a megabyte leaves room for any future keys.
    static constexpr qint64 kMaxFileSize = 1024 * 1024;

    explicit SettingsStore(QString path);

    const QString& path() const { return m_path; }

    // Undefined when the key is missing.
    QJsonValue value(const QString& key);
    bool setValue(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

    // Called at most once per store, with the message for the user. A problem found before a
    // handler is set is handed to the handler when it is set.
    void setProblemHandler(std::function<void(const QString& message)> handler);

private:
    enum class FileState { Missing, Valid, Corrupt, Unreadable };
    struct Identity {
        mode_t mode = 0;
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        int64_t modifiedNs = 0;
        int64_t changedNs = 0;
        bool operator==(const Identity&) const = default;
    };

    const QJsonObject& current();
    void load(const std::optional<Identity>& identity, int statError);
    bool write(QJsonObject object);
    void setAsideOddFile();
    void reportProblem(const QString& message);
    static std::optional<Identity> identityOf(const QString& path, int* error);

    QString m_path;
    QJsonObject m_object;
    FileState m_state = FileState::Missing;
    bool m_loaded = false;
    std::optional<Identity> m_identity; // of the file m_object came from; absent when missing
    std::function<void(const QString&)> m_problemHandler;
    std::optional<QString> m_pendingProblem;
    bool m_problemReported = false;
};
