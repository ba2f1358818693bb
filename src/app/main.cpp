#include "app/AppDelegate.h"
#include "app/LinuxAppEnvironment.h"
#include "app/QuitInterceptor.h"
#include "platform/backends/PlatformBackends.h"
#include "platform/instance/SingleInstance.h"
#include "platform/instance/TerminationSignals.h"
#include "resources/AppIcon.h"

#include <QApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Lumora"));
    QApplication::setApplicationVersion(QStringLiteral(LUMORA_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("lumora"));
    QApplication::setQuitOnLastWindowClosed(false);
    const QIcon icon = appIcon();
    if (!icon.isNull())
        QApplication::setWindowIcon(icon);

    // A second start hands over to the running Lumora and ends.
    SingleInstance instance;
    const Result<SingleInstance::Role> role = instance.claim();
    if (role && role.value() == SingleInstance::Role::Secondary)
        return 0;
    if (!role)
        std::fprintf(stderr, "lumora: %s\n", qPrintable(role.error().message));

    // Before any of our windows is shown, so none of them is ever stale in a recording.
    PlatformBackends::prepareScreenCapture();

    AppDelegate delegate(std::make_shared<LinuxAppEnvironment>());
    QObject::connect(&instance, &SingleInstance::activationRequested, &delegate, &AppDelegate::applicationShouldHandleReopen);

    // Logout or kill while recording takes the quit path, which finishes the take first.
    Result<std::unique_ptr<TerminationSignals>> termination = TerminationSignals::install();
    if (termination)
        QObject::connect(termination.value().get(), &TerminationSignals::terminationRequested, &delegate,
                         &AppDelegate::requestQuit);

    QuitInterceptor quitGuard([&delegate] { delegate.requestQuit(); });

    delegate.applicationDidFinishLaunching();
    return app.exec();
}
