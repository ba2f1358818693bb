#pragma once

#include "platform/permissions/PermissionStatus.h"

#include "platform/base/Error.h"

#include <QString>

#include <cstdint>
#include <functional>
#include <optional>

// The three permissions Lumora needs: the camera, the microphone and screen recording.
//
// Every call is made on the main thread, and the reads are cheap enough to be polled once a
// second while a window shows them.
class PermissionService {
public:
    virtual ~PermissionService() = default;

    virtual PermissionStatus authorizationStatus(MediaKind kind) = 0;
    // Shows the platform's prompt where there is one. The answer is not reported: the next read
    // of authorizationStatus tells it.
    virtual void requestAccess(MediaKind kind) = 0;

    // Whether screen recording is allowed, without asking.
    virtual bool screenCaptureGranted() = 0;
    // Asks for screen recording where the platform prompts for it; returns whether it is granted.
    virtual bool requestScreenCapture() = 0;

    // Screen recording as a status. Where nothing prompts (X11) it is authorized or denied;
    // where the desktop asks in a dialog of its own (the portal on Wayland) it is not
    // determined until the user has allowed it once.
    virtual PermissionStatus screenCaptureStatus() {
        return screenCaptureGranted() ? PermissionStatus::authorized : PermissionStatus::denied;
    }
    // Whether the desktop asks for screen recording in a dialog Lumora can bring up at any time,
    // whose answer applies at once (no settings page, no relaunch).
    virtual bool asksForScreenCaptureInDialog() { return false; }
    // Whether recording this display would show that dialog first.
    virtual bool screenCaptureNeedsConsent(uint32_t displayID) {
        (void)displayID;
        return false;
    }
    // Shows the dialog for this display; `done` runs once, on the main thread, with the error
    // when it failed and, when granted, the display the user shared there (which may be another
    // than the one asked for; none when it cannot be told which it is). Where there is no dialog
    // it answers at once.
    using ConsentDone = std::function<void(ScreenConsent, const Error&, std::optional<uint32_t> shared)>;
    virtual void obtainScreenCaptureConsent(uint32_t displayID, ConsentDone done) {
        const bool granted = screenCaptureGranted();
        done(granted ? ScreenConsent::granted : ScreenConsent::failed, Error{},
             granted ? std::optional<uint32_t>(displayID) : std::nullopt);
    }

    // Opens the desktop's settings page for an anchor (see SettingsPages.h). False when the
    // desktop has no such page or it could not be opened; nothing else happens then.
    virtual bool openSettingsPage(const QString& anchor) = 0;
};
