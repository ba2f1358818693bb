#pragma once

#include "platform/permissions/PermissionService.h"
#include "platform/permissions/ProcessLaunch.h"
#include "platform/permissions/SettingsPages.h"
#include "platform/permissions/SoundServerProbe.h"
#include "platform/permissions/VideoDeviceAccess.h"

#include <QByteArray>

#include <chrono>
#include <functional>
#include <memory>

// Permissions of a Linux X11 session, where nothing prompts: a permission is there when the
// resource can be used.
// - screen recording: the X display offers what capture needs (X11CaptureSupport);
// - camera: the video devices can be opened (VideoDeviceAccess);
// - microphone: the sound server accepts a connection (SoundServerProbe).
// "Not determined" never occurs, so the request calls only look again.
class LinuxPermissionService final : public PermissionService {
public:
    struct Config {
        QByteArray display;                          // empty: $DISPLAY
        QString deviceDirectory = QStringLiteral("/dev");
        VideoDeviceAccess::Opener openDevice;        // empty: open(2) for reading
        QByteArray soundServer;                      // empty: the client library's default
        std::chrono::milliseconds soundServerTimeout{500};
        SettingsPages::ExecutableFinder findExecutable; // empty: QStandardPaths::findExecutable
        std::function<bool(const ProcessLaunch&)> launch; // empty: startDetached
    };

    LinuxPermissionService();
    explicit LinuxPermissionService(Config config);
    ~LinuxPermissionService() override;

    PermissionStatus authorizationStatus(MediaKind kind) override;
    void requestAccess(MediaKind kind) override;
    bool screenCaptureGranted() override;
    bool requestScreenCapture() override;
    bool openSettingsPage(const QString& anchor) override;

private:
    Config m_config;
    std::unique_ptr<SoundServerProbe> m_sound;
};
