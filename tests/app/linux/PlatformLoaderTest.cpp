// The composition root on a headless X server: which implementation fills each slot per session.
#include "app/linux/PlatformLoader.h"

#include "platform/camera/QtCameraBackend.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/clicks/X11ClickMonitor.h"
#include "platform/export/FFmpegMovieExporter.h"
#include "platform/playback/PulseAudioOutput.h"
#include "platform/hotkeys/PortalKeyGrabber.h"
#include "platform/instance/SingleInstance.h"
#include "platform/permissions/LinuxPermissionService.h"
#include "platform/wayland/WaylandCaptureService.h"
#include "platform/wayland/WaylandPermissionService.h"
#include "platform/windowing/X11WindowSystem.h"
#include "platform/windowing/XwaylandWindowSystem.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"
#include "ui/WindowLevel.h"
#include "windows/panel/DeviceSource.h"
#include "windows/panel/DisplaySource.h"

#include <QGuiApplication>

#include <gtest/gtest.h>

namespace {

struct LoaderCase {
    const char* name;
    SessionKind session;
    bool x11Capture; // the X11 capture service, or the Wayland slot
    bool x11Clicks;  // global clicks are watched
    bool portalHotKeys; // hot keys through the shortcuts portal, or X11 key grabs
};

void PrintTo(const LoaderCase& c, std::ostream* os) {
    *os << c.name;
}

class PlatformLoaderTest : public ::testing::TestWithParam<LoaderCase> {};

TEST_P(PlatformLoaderTest, FillsEverySlotForTheSession) {
    const LoaderCase& c = GetParam();
    qputenv("WAYLAND_DISPLAY", "wayland-test");
    PlatformServices services = PlatformLoader::load(c.session, *qGuiApp);
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(services.session, c.session);

    ASSERT_TRUE(services.recorder.capture);
    EXPECT_EQ(dynamic_cast<X11CaptureService*>(services.recorder.capture.get()) != nullptr, c.x11Capture);
    EXPECT_EQ(dynamic_cast<WaylandCaptureService*>(services.recorder.capture.get()) != nullptr, !c.x11Capture);
    if (!c.x11Capture) {
        // The portal picks the monitor; the displays are Qt's screens, named as the panel names them.
        Result<ShareableContent> content = services.recorder.capture->shareableContent(false, false);
        ASSERT_TRUE(content);
        ASSERT_EQ(content->displays.size(), size_t(QGuiApplication::screens().size()));
        EXPECT_EQ(content->displays.front().displayID,
                  services.windowSystem->displayID(QGuiApplication::primaryScreen()));
        EXPECT_TRUE(content->windows.empty()) << "the portal can leave no window out";
    }
    ASSERT_TRUE(services.permissions);
    EXPECT_EQ(dynamic_cast<LinuxPermissionService*>(services.permissions.get()) != nullptr, c.x11Capture);
    EXPECT_EQ(dynamic_cast<WaylandPermissionService*>(services.permissions.get()) != nullptr, !c.x11Capture);
    EXPECT_EQ(services.permissions->asksForScreenCaptureInDialog(), !c.x11Capture);
    ASSERT_TRUE(services.keyGrabber);
    EXPECT_EQ(dynamic_cast<PortalKeyGrabber*>(services.keyGrabber.get()) != nullptr, c.portalHotKeys);
    EXPECT_EQ(services.clicksObservable, c.x11Clicks);
    std::unique_ptr<ClickMonitor> clicks = services.makeClickMonitor();
    ASSERT_TRUE(clicks);
    EXPECT_EQ(dynamic_cast<X11ClickMonitor*>(clicks.get()) != nullptr, c.x11Clicks);
    if (!c.x11Clicks) {
        const std::optional<Error> refused = clicks->start([](const GlobalClick&) {});
        ASSERT_TRUE(refused);
        EXPECT_FALSE(refused->message.isEmpty());
        EXPECT_FALSE(clicks->isRunning());
    }

    // What does not depend on the session is the real thing in both.
    EXPECT_NE(dynamic_cast<FfmpegMovieWriterFactory*>(services.recorder.writers.get()), nullptr);
    EXPECT_NE(services.recorder.clock, nullptr);
    EXPECT_NE(dynamic_cast<FFmpegMovieExporter*>(services.review.exporter.get()), nullptr);
    ASSERT_TRUE(services.review.makeAudioOutput);
    EXPECT_NE(dynamic_cast<PulseAudioOutput*>(services.review.makeAudioOutput().get()), nullptr);
    EXPECT_TRUE(services.review.desktop.clipboard && services.review.desktop.revealer &&
                services.review.desktop.trash);
    EXPECT_NE(dynamic_cast<QtCameraBackend*>(services.makeCameraBackend().get()), nullptr);
    std::unique_ptr<DeviceSource> devices(services.makeDeviceSource());
    std::unique_ptr<DisplaySource> displays(services.makeDisplaySource());
    EXPECT_TRUE(devices && displays);
    ASSERT_TRUE(services.prepareScreenCapture);
    // Qt runs on X11 here, as it does through Xwayland in a Wayland session, where the monitors'
    // names come from the compositor.
    EXPECT_EQ(dynamic_cast<X11WindowSystem*>(services.windowSystem.get()) != nullptr, c.x11Capture);
    EXPECT_EQ(dynamic_cast<XwaylandWindowSystem*>(services.windowSystem.get()) != nullptr, !c.x11Capture);
    ASSERT_TRUE(services.floatingWindows);
    EXPECT_EQ(&services.floatingWindows->system(), services.windowSystem.get());

    // One Lumora per session display: the compositor's socket on Wayland, the X display on X11.
    const QString display =
        c.session == SessionKind::Wayland ? QStringLiteral("wayland-test") : qEnvironmentVariable("DISPLAY");
    EXPECT_EQ(services.instanceName, SingleInstance::serverNameFor(display));
}

INSTANTIATE_TEST_SUITE_P(Sessions, PlatformLoaderTest,
                         ::testing::Values(LoaderCase{"x11", SessionKind::X11, true, true, false},
                                           LoaderCase{"wayland", SessionKind::Wayland, false, false, true}),
                         [](const ::testing::TestParamInfo<LoaderCase>& info) {
                             return std::string(info.param.name);
                         });

} // namespace
