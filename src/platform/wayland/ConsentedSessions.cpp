#include "platform/wayland/ConsentedSessions.h"

#include "platform/wayland/ScreenCastClient.h"

#include <algorithm>

ConsentedSessions::ConsentedSessions(std::shared_ptr<ScreenCastClient> portal)
    : m_portal(std::move(portal)) {}

ConsentedSessions::~ConsentedSessions() {
    for (const auto& [display, grant] : m_grants)
        m_portal->closeSession(grant.session);
}

void ConsentedSessions::put(uint32_t displayID, ScreenCastGrant grant) {
    // Carries the old session out of the locked block, so the portal is called without m_mutex
    // held.
    std::optional<QString> replaced;
    {
        std::lock_guard lock(m_mutex);
        auto found = m_grants.find(displayID);
        if (found != m_grants.end())
            replaced = found->second.session;
        m_grants[displayID] = std::move(grant);
    }
    if (replaced)
        m_portal->closeSession(*replaced);
}

bool ConsentedSessions::holds(uint32_t displayID) {
    std::lock_guard lock(m_mutex);
    return m_grants.count(displayID) > 0;
}

std::optional<ScreenCastGrant> ConsentedSessions::take(uint32_t displayID) {
    std::lock_guard lock(m_mutex);
    // Extracting removes the entry, so a second take for this display gets nullopt until another
    // put.
    auto kept = m_grants.extract(displayID);
    if (kept.empty())
        return std::nullopt;
    return std::optional<ScreenCastGrant>(std::in_place, std::move(kept.mapped()));
}

void ConsentedSessions::expire(const QString& session) {
    {
        std::lock_guard lock(m_mutex);
        const auto found = std::find_if(m_grants.begin(), m_grants.end(),
                                        [&](const auto& kept) { return kept.second.session == session; });
        // A session already taken or replaced is not found, so it is not closed from here.
        if (found == m_grants.end())
            return;
        m_grants.erase(found);
    }
    m_portal->closeSession(session);
}
