#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

// The per-user key-value store: one JSON object in a file, each value keeping its kind
// (boolean, number, text). Every read goes to the file and every write replaces it atomically,
// so nothing is cached and a crash never leaves half a file. A missing, unreadable or corrupt
// file reads as empty; a corrupt one is moved aside, never overwritten, before the next write.
class SettingsStore final {
public:
    explicit SettingsStore(QString path);

    const QString& path() const { return m_path; }

    // Undefined when the key is missing.
    QJsonValue value(const QString& key) const;
    bool setValue(const QString& key, const QJsonValue& value);
    bool remove(const QString& key);

private:
    enum class FileState { Missing, Valid, Corrupt };
    QJsonObject read(FileState* state) const;
    bool write(const QJsonObject& object, FileState state);

    QString m_path;
};
