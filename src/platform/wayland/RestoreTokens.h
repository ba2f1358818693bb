#pragma once

#include <QJsonObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

// The portal's restore tokens, one per display: with a display's token the portal starts
// sharing that monitor again without asking. Kept in the settings store under one key.
//
// Read and written from the recorder's control thread and from the main thread; the tokens
// live here behind a mutex, and `save` is handed a copy to write wherever the store wants its
// writes (the application posts them to the main thread, where the other settings are written).
class RestoreTokens final {
public:
    static inline const QString kSettingsKey = QStringLiteral("screenCastRestoreTokens");

    struct Storage {
        std::function<QJsonObject()> load;
        std::function<void(const QJsonObject&)> save;
    };

    explicit RestoreTokens(Storage storage);

    std::optional<QString> token(uint32_t displayID) const;
    void put(uint32_t displayID, const QString& token);
    void drop(uint32_t displayID);
    // A grant of a monitor Lumora cannot tell apart from another (two alike, a portal that says
    // too little): it shows that sharing was allowed once, but no display's start uses it, since
    // a token under a display it does not belong to would record the other monitor unasked.
    void putUnplaced(const QString& token);
    // Whether the portal has ever granted a monitor that is still remembered.
    bool any() const;

private:
    void saveLocked();

    Storage m_storage;
    mutable std::mutex m_mutex; // guards m_tokens
    QJsonObject m_tokens;       // display identifier (decimal text) → token
};
