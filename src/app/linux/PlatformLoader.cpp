#include "app/linux/PlatformLoader.h"

#include "app/linux/WaylandSeams.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/camera/CameraDiscovery.h"
#include "platform/camera/QtCameraBackend.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/clicks/X11ClickMonitor.h"
#include "platform/desktop/FileManagerRevealer.h"
#include "platform/desktop/FreedesktopTrash.h"
#include "platform/desktop/QtFileClipboard.h"
#include "platform/export/FFmpegMovieExporter.h"
#include "platform/playback/PulseAudioOutput.h"
#include "platform/hotkeys/GnomeShortcuts.h"
#include "platform/hotkeys/SwayShortcuts.h"
#include "platform/windowing/SwayPlacement.h"
#include "platform/hotkeys/X11KeyGrabber.h"
#include "platform/instance/DisplayProbe.h"
#include "platform/instance/SingleInstance.h"
#include "platform/permissions/LinuxPermissionService.h"
#include "platform/windowing/QtWindowSystem.h"
#include "platform/windowing/X11WindowSystem.h"
#include "platform/windowing/XwaylandWindowSystem.h"
#include "platform/base/FreeSpace.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/VideoEncoderChooser.h"
#include "ui/WindowLevel.h"
#include "windows/panel/MeasuredEncoderSpeed.h"
#include "windows/panel/MediaDeviceSource.h"
#include "windows/panel/ScreenDisplaySource.h"
#include "windows/review/ExportsInFlight.h"

#include <QGuiApplication>

namespace PlatformLoader {

namespace {

bool displayAnswers(const QByteArray& platform, const SessionEnvironment& env) {
    if (platform == "xcb")
        return DisplayProbe::x11Answers(env.display);
    if (platform == "wayland")
        return DisplayProbe::waylandAnswers(env.waylandDisplay);
    return true; // offscreen, vnc and the like open no desktop display
}

// Lumora's windows on Xwayland are X11 windows as far as they are concerned.
std::shared_ptr<WindowSystem> windowSystemFor(SessionKind session) {
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        return session == SessionKind::Wayland ? std::shared_ptr<WindowSystem>(std::make_shared<XwaylandWindowSystem>())
                                               : std::make_shared<X11WindowSystem>();
    return std::make_shared<QtWindowSystem>(session == SessionKind::Wayland);
}

// The sound server's sources; recording the system's sound silences Lumora's own playback.
std::shared_ptr<AudioSourceFactory> audioSources(std::shared_ptr<OwnPlaybackSilence> ownPlayback) {
    return std::make_shared<PulseAudioSourceFactory>(std::nullopt, std::move(ownPlayback));
}

Recorder::Services recorderServicesWith(std::shared_ptr<CaptureService> capture,
                                       std::shared_ptr<VideoEncoderChooser> encoders = nullptr) {
    auto trash = std::make_shared<FreedesktopTrash>();
    // Every take is listed while it is written, so one the process never finished is found at the
    // next launch.
    auto writers = std::make_shared<FfmpegMovieWriterFactory>(
        std::make_shared<TakeMarkers>(TakeMarkers::defaultFolder()), std::move(encoders));
    return Recorder::Services{std::move(capture), std::move(writers), std::make_shared<SystemRecorderClock>(),
                              [trash](const QString& file) { return trash->moveToTrash(file); },
                              std::make_shared<FileSystemFreeSpace>()};
}

ReviewServices reviewServices(const std::shared_ptr<OwnPlaybackSilence>& ownPlayback) {
    ReviewServices review{DesktopServices{std::make_shared<QtFileClipboard>(),
                                          std::make_shared<FileManagerRevealer>(),
                                          std::make_shared<FreedesktopTrash>()},
                          std::make_shared<FFmpegMovieExporter>(),
                          [ownPlayback] { return std::make_unique<PulseAudioOutput>(ownPlayback); }};
    // Kept by the application, so an export outlives its window; a quit cancels what still runs.
    review.exports = std::make_shared<ExportsInFlight>(review.desktop);
    return review;
}

// Sets the Qt platform plugin for a session and tells whether its display answers.
bool choosePlatform(SessionKind session, const SessionEnvironment& env) {
    const std::optional<QByteArray> platform = qtPlatformFor(session, env);
    if (!displayAnswers(platform.value_or(env.qtPlatform.toUtf8()), env))
        return false;
    if (platform)
        qputenv("QT_QPA_PLATFORM", *platform);
    return true;
}

} // namespace

Launch prepare(const SessionEnvironment& env) {
    Launch launch;
    launch.session = detectSession(env);
    if (launch.session != SessionKind::None && choosePlatform(launch.session, env))
        return launch;
    launch.problem = QString::fromUtf8(kNoSessionMessage);
    // Forced to none inside a desktop session: the message can still come in a window.
    if (launch.session == SessionKind::None) {
        SessionEnvironment unforced = env;
        unforced.forced.clear();
        const SessionKind shown = detectSession(unforced);
        launch.canShowAlert = shown != SessionKind::None && choosePlatform(shown, env);
    }
    launch.session = SessionKind::None;
    return launch;
}

QString instanceName(SessionKind session, const SessionEnvironment& env) {
    // Each session display has its Lumora; inside a Wayland session Xwayland's DISPLAY may be
    // shared by several compositors, their sockets are not.
    return SingleInstance::serverNameFor(session == SessionKind::Wayland ? env.waylandDisplay : env.display);
}

Recorder::Services recorderServices(SessionKind session, std::shared_ptr<OwnPlaybackSilence> ownPlayback,
                                    std::shared_ptr<VideoEncoderChooser> encoders) {
    std::shared_ptr<AudioSourceFactory> audio = audioSources(std::move(ownPlayback));
    if (session == SessionKind::Wayland)
        return recorderServicesWith(
            WaylandSeams::captureService(WaylandSeams::portal(windowSystemFor(session)), std::move(audio)),
            std::move(encoders));
    return recorderServicesWith(std::make_shared<X11CaptureService>(std::move(audio)), std::move(encoders));
}

void prepareScreenCapture(SessionKind session) {
    // On X11 the windows are redirected before any of ours is shown, so none of them is ever
    // stale in a recording.
    if (session == SessionKind::X11)
        X11CaptureService::prepareEarly();
}

namespace {
// GNOME's and sway's Wayland sessions offer applications no global shortcuts: their own
// settings bind Lumora's command-line remote. KDE's portal binds keys itself.
std::unique_ptr<DesktopShortcuts> desktopShortcutsFor(const QString& currentDesktops) {
    const QStringList desktops = currentDesktops.toLower().split(QLatin1Char(':'), Qt::SkipEmptyParts);
    if (desktops.contains(QStringLiteral("gnome")) && GnomeShortcuts::available())
        return std::make_unique<GnomeShortcuts>();
    if (desktops.contains(QStringLiteral("sway")))
        return std::make_unique<SwayShortcuts>();
    return nullptr;
}
} // namespace

PlatformServices load(SessionKind session, QGuiApplication& app) {
    const bool wayland = session == SessionKind::Wayland;
    // Before the panel or the bubble asks Qt Multimedia for cameras.
    CameraDiscovery::keepToCameraDevices();
    PlatformServices services;
    services.session = session;
    services.instanceName = instanceName(session, SessionEnvironment::fromProcess());
    // The review windows' sound stays out of the takes that record system audio.
    auto ownPlayback = std::make_shared<OwnPlaybackSilence>();
    services.review = reviewServices(ownPlayback);
    services.makeCameraBackend = [] { return std::make_unique<QtCameraBackend>(); };
    services.makeDeviceSource = [] { return new MediaDeviceSource; };
    services.windowSystem = windowSystemFor(session);
    services.floatingWindows = std::make_shared<FloatingWindows>(
        services.windowSystem, floatingPlacementFor(wayland, qEnvironmentVariable("XDG_CURRENT_DESKTOP")));
    // sway centres the panel and the welcome window alike, one on top of the other.
    if (wayland && SwayPlacement::available())
        services.floatingWindows->setManagedPlacement(std::make_shared<SwayPlacement>());
    services.makeDisplaySource = [system = services.windowSystem] { return new ScreenDisplaySource(*system); };
    services.prepareScreenCapture = [session] { prepareScreenCapture(session); };
    // The takes and the panel's word on the frame rate share one choice of encoder.
    auto encoders = std::make_shared<VideoEncoderChooser>();
    services.makeEncoderSpeedSource = [encoders] { return new MeasuredEncoderSpeed(encoders); };
    if (wayland) {
        // Capture and consent share one portal client, its tokens and the session just allowed.
        const WaylandSeams::Portal portal = WaylandSeams::portal(services.windowSystem);
        services.recorder =
            recorderServicesWith(WaylandSeams::captureService(portal, audioSources(ownPlayback)), encoders);
        services.permissions = WaylandSeams::permissionService(portal);
        services.keyGrabber = WaylandSeams::keyGrabber();
        services.desktopShortcuts = desktopShortcutsFor(qEnvironmentVariable("XDG_CURRENT_DESKTOP"));
        services.makeClickMonitor = [] { return WaylandSeams::clickMonitor(); };
        services.clicksObservable = false;
    } else {
        services.recorder = recorderServices(session, ownPlayback, encoders);
        services.permissions = std::make_shared<LinuxPermissionService>();
        services.keyGrabber = X11KeyGrabber::onConnectionOf(app);
        services.makeClickMonitor = [] { return std::make_unique<X11ClickMonitor>(); };
    }
    return services;
}

} // namespace PlatformLoader
