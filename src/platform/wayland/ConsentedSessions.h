#pragma once

#include "platform/wayland/ScreenCastTypes.h"

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

class ScreenCastClient;

// Sessions the user has just allowed in the portal's dialog, waiting for the recording they
// were asked for. The take that follows the consent uses this very session instead of asking
// the portal again, which matters when no restore token came with the grant (an older portal,
// or "remember" left unticked in the dialog): a second Start would show the dialog a second
// time, after the countdown. A session nobody takes is closed after kKeepFor.
class ConsentedSessions final {
public:
    static constexpr std::chrono::seconds kKeepFor{60};

    explicit ConsentedSessions(std::shared_ptr<ScreenCastClient> portal);
    ~ConsentedSessions();

    // Keeps the grant for the display, replacing (and closing) an older one.
    void put(uint32_t displayID, ScreenCastGrant grant);
    // Whether a grant is kept for the display (a start there needs no dialog).
    bool holds(uint32_t displayID);
    // The grant kept for the display, now the caller's.
    std::optional<ScreenCastGrant> take(uint32_t displayID);
    // Closes the session if it is still kept (the expiry timer calls this).
    void expire(const QString& session);

private:
    const std::shared_ptr<ScreenCastClient> m_portal;
    std::mutex m_mutex; // guards m_grants
    std::map<uint32_t, ScreenCastGrant> m_grants;
};
