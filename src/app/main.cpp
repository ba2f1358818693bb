#include "app/AppDelegate.h"
#include "app/LinuxAppEnvironment.h"
#include "app/QuitInterceptor.h"
#include "app/linux/PlatformLoader.h"
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"
#include "resources/AppIcon.h"
#include "ui/Alert.h"
#include "ui/Palette.h"

#include <QApplication>

#include <cstdio>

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

} // namespace

int main(int argc, char** argv) {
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
    const QIcon icon = appIcon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    // A second start hands over to the running Lumora and ends.
    SingleInstance instance(PlatformLoader::instanceName(launch.session, environment));
    const Result<SingleInstance::Role> role = instance.claim();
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

    // Logout or kill while recording takes the quit path, which finishes the take first.
    Result<std::unique_ptr<TerminationSignals>> termination = TerminationSignals::install();
    if (termination)
        QObject::connect(termination.value().get(), &TerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::requestQuit);

    QuitInterceptor quitGuard([&delegate] { delegate.requestQuit(); });

    delegate.applicationDidFinishLaunching();
    return app.exec();
}
