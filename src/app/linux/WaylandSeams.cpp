#include "app/linux/WaylandSeams.h"

#include "app/linux/ScreenSnapshot.h"
#include "platform/base/MainQueue.h"
#include "platform/hotkeys/PortalKeyGrabber.h"
#include "platform/permissions/LinuxPermissionService.h"
#include "platform/wayland/ConsentedSessions.h"
#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"
#include "platform/wayland/WaylandCaptureService.h"
#include "platform/wayland/WaylandPermissionService.h"
#include "settings/Prefs.h"
#include "settings/SettingsStore.h"

#include <QDBusConnection>

namespace {

class UnavailableClickMonitor final : public ClickMonitor {
public:
    std::optional<Error> start(Handler) override {
        return Error::lumora(
            QStringLiteral("Clicks on other windows cannot be observed in a Wayland session."));
    }
    void stop() override {}
    bool isRunning() const override { return false; }
};

// The wlroots backend, which these desktops use, gives every monitor the place (0, 0).
bool portalPlacesAreReal() {
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").toLower().split(QLatin1Char(':'));
    for (const char* wlroots : {"sway", "wlroots", "river", "wayfire", "labwc"})
        if (desktops.contains(QLatin1String(wlroots)))
            return false;
    return true;
}

} // namespace

namespace WaylandSeams {

Portal portal(std::shared_ptr<WindowSystem> windowSystem) {
    Portal portal;
    portal.client = std::make_shared<ScreenCastClient>();
    const QString store = Prefs::storePath();
    portal.tokens = std::make_shared<RestoreTokens>(RestoreTokens::Storage{
        [store] { return SettingsStore(store).value(RestoreTokens::kSettingsKey).toObject(); },
        // Written where the other settings are written, so that two writers never interleave.
        [store](const QJsonObject& tokens) {
            MainQueue::post([store, tokens] { SettingsStore(store).setValue(RestoreTokens::kSettingsKey, tokens); });
        }});
    portal.consented = std::make_shared<ConsentedSessions>(portal.client);
    portal.displays = ScreenSnapshot::track(std::move(windowSystem));
    portal.placesAreReal = portalPlacesAreReal();
    return portal;
}

std::shared_ptr<CaptureService> captureService(const Portal& portal, std::shared_ptr<AudioSourceFactory> audioSources) {
    WaylandCaptureService::Parts parts;
    parts.portal = portal.client;
    parts.tokens = portal.tokens;
    parts.displays = portal.displays;
    parts.audio = std::move(audioSources);
    parts.consented = portal.consented;
    parts.checkDaemon = &PipeWireVideoStream::checkDaemon;
    parts.placesAreReal = portal.placesAreReal;
    return std::make_shared<WaylandCaptureService>(std::move(parts));
}

std::shared_ptr<PermissionService> permissionService(const Portal& portal) {
    WaylandPermissionService::Parts parts;
    parts.devices = std::make_unique<LinuxPermissionService>();
    parts.portal = portal.client;
    parts.tokens = portal.tokens;
    parts.consented = portal.consented;
    parts.displays = portal.displays;
    parts.checkDaemon = &PipeWireVideoStream::checkDaemon;
    parts.placesAreReal = portal.placesAreReal;
    return std::make_shared<WaylandPermissionService>(std::move(parts));
}

// An X11 client on Xwayland sees key presses only while one of its own windows has the focus, so
// the hot keys go through the desktop's shortcuts portal. Where the desktop has none, the grabber
// binds nothing and the command-line remote is the way to drive a take.
std::unique_ptr<KeyGrabber> keyGrabber() {
    return std::make_unique<PortalKeyGrabber>(
        QDBusConnection::sessionBus(),
        std::map<std::uint32_t, PortalKeyGrabber::Shortcut>{
            {1, {QStringLiteral("toggle-recording"), QStringLiteral("Start or stop recording")}},
            {2, {QStringLiteral("toggle-pause"), QStringLiteral("Pause or resume recording")}}});
}

std::unique_ptr<ClickMonitor> clickMonitor() {
    return std::make_unique<UnavailableClickMonitor>();
}

} // namespace WaylandSeams
