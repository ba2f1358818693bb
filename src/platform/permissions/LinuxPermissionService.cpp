/*
 * Answers each permission question by testing the resource itself, so no grant is stored here.
 * Camera and screen are tested again on every read, while the sound probe hands back a remembered
 * answer and renews it in the background.
 */
#include "platform/permissions/LinuxPermissionService.h"

#include "platform/permissions/X11CaptureSupport.h"

#include <QStandardPaths>

#include <utility>

LinuxPermissionService::LinuxPermissionService() : LinuxPermissionService(Config{}) {}

LinuxPermissionService::LinuxPermissionService(Config config)
    : m_config(std::move(config)),
      m_sound(std::make_unique<SoundServerProbe>(m_config.soundServer, m_config.soundServerTimeout)) {
    // Empty hooks are filled once here, so openSettingsPage() can call them without a check.
    // `openDevice` may stay empty because the probe has a default of its own.
    if (!m_config.findExecutable)
        m_config.findExecutable = [](const QString& name) { return QStandardPaths::findExecutable(name); };
    if (!m_config.launch)
        m_config.launch = [](const ProcessLaunch& launch) { return startDetached(launch); };
}

LinuxPermissionService::~LinuxPermissionService() = default;

PermissionStatus LinuxPermissionService::authorizationStatus(MediaKind kind) {
    switch (kind) {
    case MediaKind::video:
        return VideoDeviceAccess::probe(m_config.deviceDirectory, m_config.openDevice);
    case MediaKind::audio:
        return m_sound->accepted() ? PermissionStatus::authorized : PermissionStatus::denied;
    }
    // Reached only for a value outside the enumerators, which counts as denied.
    return PermissionStatus::denied;
}

// Only sound needs a push, since its answer is cached; the camera is opened afresh on the next
// read.
void LinuxPermissionService::requestAccess(MediaKind kind) {
    if (kind == MediaKind::audio)
        m_sound->refreshSoon();
}

bool LinuxPermissionService::screenCaptureGranted() {
    return X11CaptureSupport::query(m_config.display).sufficient();
}

// An X11 session has no consent dialog for capture; a portal-based backend would ask here.
bool LinuxPermissionService::requestScreenCapture() {
    return screenCaptureGranted();
}

bool LinuxPermissionService::openSettingsPage(const QString& anchor) {
    const std::optional<ProcessLaunch> launch = SettingsPages::command(anchor, m_config.findExecutable);
    return launch && m_config.launch(*launch);
}
