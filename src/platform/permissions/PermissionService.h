#pragma once

#include "platform/permissions/PermissionStatus.h"

#include <QString>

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

    // Opens the desktop's settings page for an anchor (see SettingsPages.h). False when the
    // desktop has no such page or it could not be opened; nothing else happens then.
    virtual bool openSettingsPage(const QString& anchor) = 0;
};
