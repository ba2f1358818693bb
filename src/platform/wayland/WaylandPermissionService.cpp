#include "platform/wayland/WaylandPermissionService.h"

#include "platform/base/MainQueue.h"
#include "platform/wayland/ConsentedSessions.h"
#include "platform/wayland/DisplayMatch.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"

#include <QTimer>

// Main thread only.
struct WaylandPermissionService::State {
    WaylandPermissionService* service = nullptr; // null once the service is gone
    bool refused = false;                        // the user cancelled the last dialog
    std::vector<ConsentDone> waiting;            // a dialog is up while not empty
};

WaylandPermissionService::WaylandPermissionService(Parts parts)
    : m_parts(std::move(parts))
    , m_state(std::make_shared<State>()) {
    m_state->service = this;
}

WaylandPermissionService::~WaylandPermissionService() {
    m_state->service = nullptr;
}

PermissionStatus WaylandPermissionService::authorizationStatus(MediaKind kind) {
    return m_parts.devices->authorizationStatus(kind);
}

void WaylandPermissionService::requestAccess(MediaKind kind) {
    m_parts.devices->requestAccess(kind);
}

bool WaylandPermissionService::openSettingsPage(const QString& anchor) {
    return m_parts.devices->openSettingsPage(anchor);
}

bool WaylandPermissionService::screenCaptureGranted() {
    return m_parts.tokens->any();
}

// A stored token outweighs an earlier refusal, so denied is reported only while no token is kept.
PermissionStatus WaylandPermissionService::screenCaptureStatus() {
    if (screenCaptureGranted())
        return PermissionStatus::authorized;
    return m_state->refused ? PermissionStatus::denied : PermissionStatus::notDetermined;
}

bool WaylandPermissionService::requestScreenCapture() {
    if (!screenCaptureGranted() && m_state->waiting.empty())
        obtainScreenCaptureConsent(0, [](ScreenConsent, const Error&, std::optional<uint32_t>) {});
    return screenCaptureGranted();
}

bool WaylandPermissionService::screenCaptureNeedsConsent(uint32_t displayID) {
    // A session the user allowed and no take used yet (a dialog that shared this monitor when
    // another was asked for, "remember" left unticked) records without asking.
    if (m_parts.consented && m_parts.consented->holds(displayID))
        return false;
    return displayID == 0 ? !m_parts.tokens->any() : !m_parts.tokens->token(displayID).has_value();
}

void WaylandPermissionService::obtainScreenCaptureConsent(uint32_t displayID, ConsentDone done) {
    if (m_state->waiting.empty() && m_parts.checkDaemon) {
        // A dialog that cannot lead anywhere is not shown.
        if (const std::optional<Error> gone = m_parts.checkDaemon()) {
            MainQueue::post([done = std::move(done), error = *gone] {
                done(ScreenConsent::failed, error, std::nullopt);
            });
            return;
        }
    }
    m_state->waiting.push_back(std::move(done));
    if (m_state->waiting.size() > 1)
        return; // the dialog is already up: its answer goes to every caller
    std::weak_ptr<State> state = m_state;
    m_parts.portal->start({}, [state, displayID](ScreenCastOutcome outcome) {
        MainQueue::post([state, displayID, outcome = std::move(outcome)]() mutable {
            std::shared_ptr<State> alive = state.lock();
            if (alive && alive->service)
                alive->service->answered(displayID, std::move(outcome));
        });
    });
}

void WaylandPermissionService::answered(uint32_t displayID, ScreenCastOutcome outcome) {
    ScreenConsent consent = ScreenConsent::failed;
    std::optional<uint32_t> shared;
    switch (outcome.kind) {
    case ScreenCastOutcome::Kind::granted: {
        consent = ScreenConsent::granted;
        m_state->refused = false;
        const std::vector<CaptureDisplay> displays =
            m_parts.displays ? m_parts.displays() : std::vector<CaptureDisplay>{};
        shared = matchDisplay(outcome.grant.streams.front(), displays, m_parts.placesAreReal);
        if (outcome.grant.restoreToken) {
            if (shared)
                m_parts.tokens->put(*shared, *outcome.grant.restoreToken);
            else
                m_parts.tokens->putUnplaced(*outcome.grant.restoreToken);
        }
        // Kept for the take that asked: under the display it shows, which the take then records;
        // one that cannot be told apart goes to the display asked for, recorded as it is.
        const uint32_t keptFor =
            shared.value_or(displayID != 0 ? displayID : (displays.empty() ? 0 : displays.front().displayID));
        const QString session = outcome.grant.session;
        m_parts.consented->put(keptFor, std::move(outcome.grant));
        std::weak_ptr<ConsentedSessions> kept = m_parts.consented;
        QTimer::singleShot(ConsentedSessions::kKeepFor, [kept, session] {
            if (auto sessions = kept.lock())
                sessions->expire(session);
        });
        break;
    }
    case ScreenCastOutcome::Kind::cancelled:
        consent = ScreenConsent::cancelled;
        m_state->refused = true;
        break;
    case ScreenCastOutcome::Kind::failed:
        break;
    }
    const auto waiting = std::exchange(m_state->waiting, {});
    for (const auto& done : waiting)
        done(consent, outcome.error, shared);
}
