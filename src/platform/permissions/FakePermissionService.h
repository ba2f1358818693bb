#pragma once

#include "platform/permissions/PermissionService.h"

#include <QStringList>

#include <functional>
#include <map>
#include <vector>

// A permission service whose answers the test sets; it records what was asked of it. With
// `grantOnRequest` a request turns the state authorized, as a user accepting a prompt would.
class FakePermissionService final : public PermissionService {
public:
    std::map<MediaKind, PermissionStatus> status{{MediaKind::video, PermissionStatus::notDetermined},
                                                 {MediaKind::audio, PermissionStatus::notDetermined}};
    bool screenGranted = false;
    bool grantOnRequest = false;
    bool settingsPageOpens = true;
    // A desktop that asks in a dialog of its own (the portal): consent requests wait in
    // pendingConsent until the test answers them.
    bool asksInDialog = false;
    std::vector<ConsentDone> pendingConsent;

    QList<MediaKind> accessRequests;
    int screenRequests = 0;
    QStringList openedPages;
    int statusReads = 0;

    PermissionStatus authorizationStatus(MediaKind kind) override;
    void requestAccess(MediaKind kind) override;
    bool screenCaptureGranted() override;
    bool requestScreenCapture() override;
    bool openSettingsPage(const QString& anchor) override;
    bool asksForScreenCaptureInDialog() override { return asksInDialog; }
    void obtainScreenCaptureConsent(uint32_t displayID, ConsentDone done) override;
    // Answers every waiting consent request as the user would in the dialog.
    void answerConsent(ScreenConsent consent);
};
