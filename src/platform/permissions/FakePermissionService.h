#pragma once

#include "platform/permissions/PermissionService.h"

#include <QStringList>

#include <map>

// A permission service whose answers the test sets; it records what was asked of it. With
// `grantOnRequest` a request turns the state authorized, as a user accepting a prompt would.
class FakePermissionService final : public PermissionService {
public:
    std::map<MediaKind, PermissionStatus> status{{MediaKind::video, PermissionStatus::notDetermined},
                                                 {MediaKind::audio, PermissionStatus::notDetermined}};
    bool screenGranted = false;
    bool grantOnRequest = false;
    bool settingsPageOpens = true;

    QList<MediaKind> accessRequests;
    int screenRequests = 0;
    QStringList openedPages;
    int statusReads = 0;

    PermissionStatus authorizationStatus(MediaKind kind) override;
    void requestAccess(MediaKind kind) override;
    bool screenCaptureGranted() override;
    bool requestScreenCapture() override;
    bool openSettingsPage(const QString& anchor) override;
};
