#pragma once

#include "capture/api/CaptureService.h"
#include "platform/permissions/PermissionService.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <functional>
#include <memory>
#include <vector>

class ConsentedSessions;
class RestoreTokens;
class ScreenCastClient;

// Permissions in a Wayland session. The camera and the microphone are as on X11 (the devices
// and the sound server say it); screen recording is what the portal has granted: "not
// determined" until the user allowed a monitor once in the portal's dialog (a restore token is
// kept then), "denied" after the user cancelled that dialog, until a later grant.
//
// The dialog runs through the portal client; its answer arrives on the portal thread and is
// handed to the main thread, where every call of this service is made. The session the user
// allowed is kept for the recording that asked (ConsentedSessions).
class WaylandPermissionService final : public PermissionService {
public:
    struct Parts {
        std::unique_ptr<PermissionService> devices; // camera, microphone, settings pages
        std::shared_ptr<ScreenCastClient> portal;
        std::shared_ptr<RestoreTokens> tokens;
        std::shared_ptr<ConsentedSessions> consented;
        std::function<std::vector<CaptureDisplay>()> displays;
        // As the capture's: asked before the dialog is shown; empty: not asked.
        std::function<std::optional<Error>()> checkDaemon;
        bool placesAreReal = true; // whether the portal reports where the shared monitor is
    };

    explicit WaylandPermissionService(Parts parts);
    ~WaylandPermissionService() override;

    PermissionStatus authorizationStatus(MediaKind kind) override;
    void requestAccess(MediaKind kind) override;
    bool screenCaptureGranted() override;
    bool requestScreenCapture() override;
    bool openSettingsPage(const QString& anchor) override;

    PermissionStatus screenCaptureStatus() override;
    bool asksForScreenCaptureInDialog() override { return true; }
    bool screenCaptureNeedsConsent(uint32_t displayID) override;
    void obtainScreenCaptureConsent(uint32_t displayID, ConsentDone done) override;

private:
    struct State;
    void answered(uint32_t displayID, ScreenCastOutcome outcome);

    Parts m_parts;
    std::shared_ptr<State> m_state; // shared with the portal's callback, which may outlive us
};
