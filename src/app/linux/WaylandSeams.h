#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"
#include "platform/clicks/ClickMonitor.h"
#include "platform/hotkeys/KeyGrabber.h"
#include "platform/permissions/PermissionService.h"

#include <functional>
#include <memory>
#include <vector>

class ConsentedSessions;
class RestoreTokens;
class ScreenCastClient;
class WindowSystem;

// The services only a Wayland backend can provide: screen capture and its consent through the
// desktop portal, hot keys through the portal's global shortcuts. Each slot is filled here; until
// a slot has its Wayland implementation, its service says plainly that it is not available, so a
// Wayland session shows every window and records nothing rather than recording black.
namespace WaylandSeams {

// What capture and its consent share: one portal client (with its own thread), the restore
// tokens in the settings store, the session the user has just allowed, Qt's screens as displays.
struct Portal {
    std::shared_ptr<ScreenCastClient> client;
    std::shared_ptr<RestoreTokens> tokens;
    std::shared_ptr<ConsentedSessions> consented;
    std::function<std::vector<CaptureDisplay>()> displays;
    // Whether the portal's backend reports where the shared monitor is (see matchDisplay).
    bool placesAreReal = true;
};
// Once the application object exists. Tokens are read from the settings store now and written
// back on the main thread.
Portal portal(std::shared_ptr<WindowSystem> windowSystem);

// Screen capture through the ScreenCast portal and PipeWire.
std::shared_ptr<CaptureService> captureService(const Portal& portal, std::shared_ptr<AudioSourceFactory> audioSources);
// Camera and microphone as on X11; screen recording granted through the portal.
std::shared_ptr<PermissionService> permissionService(const Portal& portal);
// Hot keys through the GlobalShortcuts portal; where the desktop offers none, nothing is bound.
std::unique_ptr<KeyGrabber> keyGrabber();
// A Wayland client cannot watch clicks on other clients' surfaces.
std::unique_ptr<ClickMonitor> clickMonitor();

} // namespace WaylandSeams
