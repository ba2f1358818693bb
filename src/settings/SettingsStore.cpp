#include "SettingsStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonParseError>
#include <QSaveFile>

SettingsStore::SettingsStore(QString path) : m_path(std::move(path)) {}

QJsonObject SettingsStore::read(FileState* state) const {
    QFile file(m_path);
    if (!file.exists()) {
        *state = FileState::Missing;
        return {};
    }
    if (!file.open(QIODevice::ReadOnly)) {
        *state = FileState::Corrupt;
        return {};
    }
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject()) {
        *state = FileState::Corrupt;
        return {};
    }
    *state = FileState::Valid;
    return doc.object();
}

bool SettingsStore::write(const QJsonObject& object, FileState state) {
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    if (state == FileState::Corrupt) {
        // Keep what the user had: a later repair by hand beats silently losing it.
        const QString aside = m_path + QStringLiteral(".corrupt-") +
                              QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
        QFile::rename(m_path, aside);
    }
    QSaveFile file(m_path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    file.write(QJsonDocument(object).toJson(QJsonDocument::Indented));
    return file.commit();
}

QJsonValue SettingsStore::value(const QString& key) const {
    FileState state{};
    return read(&state).value(key);
}

bool SettingsStore::setValue(const QString& key, const QJsonValue& value) {
    FileState state{};
    QJsonObject object = read(&state);
    object.insert(key, value);
    return write(object, state);
}

bool SettingsStore::remove(const QString& key) {
    FileState state{};
    QJsonObject object = read(&state);
    if (state == FileState::Missing || (state == FileState::Valid && !object.contains(key)))
        return true;
    object.remove(key);
    return write(object, state);
}
