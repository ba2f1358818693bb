#include "app/linux/WaylandSeams.h"

#include "platform/hotkeys/PortalKeyGrabber.h"
#include "platform/permissions/LinuxPermissionService.h"

#include <QDBusConnection>

namespace {

const QString kNoWaylandCapture = QStringLiteral(
    "Screen recording through the desktop portal is not available in this build of Lumora. Log in to an X11 "
    "session to record.");

class UnavailableCaptureService final : public CaptureService {
public:
    Result<ShareableContent> shareableContent(bool, bool) override {
        return Error::lumora(kNoWaylandCapture);
    }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter&, const StreamConfiguration&,
                                              StreamDelegate*) override {
        return nullptr;
    }
};

// The camera and the microphone are reached the same way in either session; screen recording
// stays ungranted until the portal has granted it.
class WaylandPermissionService final : public PermissionService {
public:
    PermissionStatus authorizationStatus(MediaKind kind) override {
        return m_devices.authorizationStatus(kind);
    }
    void requestAccess(MediaKind kind) override { m_devices.requestAccess(kind); }
    bool screenCaptureGranted() override { return false; }
    bool requestScreenCapture() override { return false; }
    bool openSettingsPage(const QString& anchor) override { return m_devices.openSettingsPage(anchor); }

private:
    LinuxPermissionService m_devices;
};

class UnavailableClickMonitor final : public ClickMonitor {
public:
    std::optional<Error> start(Handler) override {
        return Error::lumora(
            QStringLiteral("Clicks on other windows cannot be observed in a Wayland session."));
    }
    void stop() override {}
    bool isRunning() const override { return false; }
};

} // namespace

namespace WaylandSeams {

std::shared_ptr<CaptureService> captureService(std::shared_ptr<AudioSourceFactory>) {
    return std::make_shared<UnavailableCaptureService>();
}

std::shared_ptr<PermissionService> permissionService() {
    return std::make_shared<WaylandPermissionService>();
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
