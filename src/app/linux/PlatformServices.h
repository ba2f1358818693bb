#pragma once

#include "app/linux/SessionKind.h"
#include "capture/Recorder.h"
#include "platform/camera/CameraBackend.h"
#include "platform/clicks/ClickMonitor.h"
#include "platform/hotkeys/DesktopShortcuts.h"
#include "platform/hotkeys/KeyGrabber.h"
#include "platform/permissions/PermissionService.h"
#include "windows/review/ReviewServices.h"

#include <QString>

#include <functional>
#include <memory>

class DeviceSource;
class EncoderSpeedSource;
class FloatingWindows;
class WindowSystem;
class DisplaySource;

// Every platform service the windows and the controller use, built once for the session by
// PlatformLoader and handed on through constructors. Main thread only.
struct PlatformServices {
    SessionKind session = SessionKind::None;
    // The single-instance channel of this user and session's display.
    QString instanceName;

    // Screen capture (with the audio sources it mixes in), movie writers and the recorder's clock.
    Recorder::Services recorder;
    std::shared_ptr<PermissionService> permissions;
    // Null where the session offers no global hot keys: registrations then store absent grabs.
    std::unique_ptr<KeyGrabber> keyGrabber;
    // Where the session binds no hot keys for applications, the desktop's own settings that can
    // (GNOME) or that a person edits (sway); null elsewhere.
    std::unique_ptr<DesktopShortcuts> desktopShortcuts;
    // One monitor per click overlay; the monitor reports an error where clicks can't be watched.
    std::function<std::unique_ptr<ClickMonitor>()> makeClickMonitor;
    // False where no monitor can see clicks on other applications (Wayland, Xwayland included):
    // click highlighting is then offered nowhere.
    bool clicksObservable = true;
    std::function<std::unique_ptr<CameraBackend>()> makeCameraBackend;
    // The panel's camera and microphone lists and its display list; the panel takes ownership.
    std::function<DeviceSource*()> makeDeviceSource;
    std::function<DisplaySource*()> makeDisplaySource;
    // What the machine's video encoder keeps, for the panel's quality line; the panel takes
    // ownership. May be empty (no line).
    std::function<EncoderSpeedSource*()> makeEncoderSpeedSource;
    // Clipboard, file manager, trash, export and playback sound for the review window.
    ReviewServices review;
    // Display identifiers, compositor, shapes; and the floating windows' levels over it.
    std::shared_ptr<WindowSystem> windowSystem;
    std::shared_ptr<FloatingWindows> floatingWindows;
    // Runs once before any of Lumora's windows is shown.
    std::function<void()> prepareScreenCapture;
};
