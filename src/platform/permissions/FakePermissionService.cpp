#include "platform/permissions/FakePermissionService.h"

#include <utility>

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

void FakePermissionService::obtainScreenCaptureConsent(uint32_t, ConsentDone done) {
    ++screenRequests;
    pendingConsent.push_back(std::move(done));
}

void FakePermissionService::answerConsent(ScreenConsent consent) {
    if (consent == ScreenConsent::granted)
        screenGranted = true;
    for (const auto& done : std::exchange(pendingConsent, {}))
        done(consent, Error{}, std::nullopt);
}
