#include "platform/wayland/RestoreTokens.h"

namespace {
QString keyOf(uint32_t displayID) {
    return QString::number(displayID);
}
const QString kUnplacedKey = QStringLiteral("unplaced"); // never a display's decimal identifier
} // namespace

RestoreTokens::RestoreTokens(Storage storage)
    : m_storage(std::move(storage)) {
    if (m_storage.load)
        m_tokens = m_storage.load();
}

std::optional<QString> RestoreTokens::token(uint32_t displayID) const {
    std::lock_guard lock(m_mutex);
    const QString token = m_tokens.value(keyOf(displayID)).toString();
    return token.isEmpty() ? std::nullopt : std::optional<QString>(token);
}

// An empty token removes the entry, so storing one has the same effect as forgetting the display.
void RestoreTokens::put(uint32_t displayID, const QString& token) {
    std::lock_guard lock(m_mutex);
    if (token.isEmpty())
        m_tokens.remove(keyOf(displayID));
    else
        m_tokens.insert(keyOf(displayID), token);
    saveLocked();
}

void RestoreTokens::drop(uint32_t displayID) {
    std::lock_guard lock(m_mutex);
    if (!m_tokens.contains(keyOf(displayID)))
        return;
    m_tokens.remove(keyOf(displayID));
    saveLocked();
}

void RestoreTokens::putUnplaced(const QString& token) {
    std::lock_guard lock(m_mutex);
    m_tokens.insert(kUnplacedKey, token);
    saveLocked();
}

bool RestoreTokens::any() const {
    std::lock_guard lock(m_mutex);
    for (auto it = m_tokens.begin(); it != m_tokens.end(); ++it)
        if (!it.value().toString().isEmpty())
            return true;
    return false;
}

// Runs with m_mutex held, so the save callback must not call back into this object: the mutex is
// not recursive.
void RestoreTokens::saveLocked() {
    if (m_storage.save)
        m_storage.save(m_tokens);
}
