#include "platform/permissions/FakePermissionService.h"

PermissionStatus FakePermissionService::authorizationStatus(MediaKind kind) {
    ++statusReads;
    return status[kind];
}

void FakePermissionService::requestAccess(MediaKind kind) {
    accessRequests << kind;
    if (grantOnRequest)
        status[kind] = PermissionStatus::authorized;
}

bool FakePermissionService::screenCaptureGranted() { return screenGranted; }

bool FakePermissionService::requestScreenCapture() {
    ++screenRequests;
    if (grantOnRequest)
        screenGranted = true;
    return screenGranted;
}

bool FakePermissionService::openSettingsPage(const QString& anchor) {
    openedPages << anchor;
    return settingsPageOpens;
}
