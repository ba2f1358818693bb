#include "app/AppDelegate.h"
#include "app/LinuxAppEnvironment.h"
#include "app/QuitInterceptor.h"
#include "app/linux/PlatformLoader.h"
#include "platform/instance/LaunchOptions.h"
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"
#include "resources/AppIcon.h"
#include "ui/Accessibility.h"
#include "ui/Alert.h"
#include "ui/Palette.h"

#include <QApplication>
#include <QTimer>

#include <cstdio>
#include <optional>

namespace {

// Without a session there is nothing to record and no window to show: say so and end, before Qt
// would abort on the missing display.
int reportNoSession(int argc, char** argv, const PlatformLoader::Launch& launch) {
    std::fprintf(stderr, "lumora: %s\n", qPrintable(launch.problem));
    if (launch.canShowAlert) {
        QApplication app(argc, argv);
        showAlert(QStringLiteral("Lumora cannot start"), launch.problem);
    }
    return 1;
}

// Qt's offscreen and minimal platforms show nothing anybody could read.
bool hasDisplay() {
    const QString platform = QGuiApplication::platformName();
    return platform != QStringLiteral("offscreen") && platform != QStringLiteral("minimal");
}

// Help, version and usage errors need no desktop session; nullopt means go on launching.
std::optional<int> answerWithoutLaunching(const LaunchOptions& options) {
    switch (options.kind) {
    case LaunchOptions::Kind::Help:
        std::fputs(qPrintable(LaunchOptions::usage()), stdout);
        return 0;
    case LaunchOptions::Kind::Version:
        std::printf("lumora %s\n", LUMORA_VERSION);
        return 0;
    case LaunchOptions::Kind::Invalid:
        std::fprintf(stderr, "lumora: %s\nTry 'lumora --help' for more information.\n",
                     qPrintable(options.error));
        return 2;
    case LaunchOptions::Kind::Launch:
        break;
    }
    return std::nullopt;
}

// The command-line remote drives the same two actions as the hot keys.
void perform(AppDelegate& delegate, SingleInstance::Request request) {
    switch (request) {
    case SingleInstance::Request::ToggleRecording:
        delegate.toggleRecording();
        break;
    case SingleInstance::Request::TogglePause:
        delegate.barPauseResume();
        break;
    case SingleInstance::Request::Activate:
        break;
    }
}

} // namespace

int main(int argc, char** argv) {
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments.append(QString::fromLocal8Bit(argv[i]));
    const LaunchOptions options = LaunchOptions::parse(arguments);
    if (const std::optional<int> exitCode = answerWithoutLaunching(options))
        return *exitCode;

    const SessionEnvironment environment = SessionEnvironment::fromProcess();
    const PlatformLoader::Launch launch = PlatformLoader::prepare(environment);
    if (launch.session == SessionKind::None)
        return reportNoSession(argc, argv, launch);

    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    QApplication::setQuitOnLastWindowClosed(false);
    applyDarkAppearance();
    installAccessibility();
    const QIcon icon = appIcon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    // A second start hands its request over to the running Lumora and ends.
    SingleInstance instance(PlatformLoader::instanceName(launch.session, environment));
    const Result<SingleInstance::Role> role = instance.claim(options.request);
    if (role && role.value() == SingleInstance::Role::Secondary)
        return 0;
    if (!role)
        std::fprintf(stderr, "lumora: %s\n", qPrintable(role.error().message));
    // A second full Lumora beside a frozen one would grab the same hot keys and record the same
    // screen; the user has to deal with the frozen one first.
    if (!role && SingleInstance::isHeldByAnotherInstance(role.error())) {
        if (hasDisplay())
            showAlert(QStringLiteral("Lumora is already running"), role.error().message);
        return 1;
    }

    PlatformServices services = PlatformLoader::load(launch.session, app);
    services.prepareScreenCapture();

    AppDelegate delegate(std::make_shared<LinuxAppEnvironment>(std::move(services)));
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate,
                     &AppDelegate::applicationShouldHandleReopen);
    QObject::connect(&instance, &SingleInstance::remoteRequested, &delegate,
                     [&delegate](SingleInstance::Request request) { perform(delegate, request); });

    // Logout or kill while recording takes the quit path, which finishes the take first.
    Result<std::unique_ptr<TerminationSignals>> termination = TerminationSignals::install();
    if (termination)
        QObject::connect(termination.value().get(), &TerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::requestQuit);

    QuitInterceptor quitGuard([&delegate] { delegate.requestQuit(); });

    delegate.applicationDidFinishLaunching();
    // A remote action that started Lumora runs once the launch has settled in the event loop.
    QTimer::singleShot(0, &delegate, [&delegate, request = options.request] { perform(delegate, request); });
    return app.exec();
}
