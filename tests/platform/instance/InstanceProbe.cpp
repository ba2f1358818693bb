// A minimal Lumora start for the tests: claims the instance name given as the argument and
// reports what it became. The running one ends when another start asks it to activate.
#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    SingleInstance instance(QString::fromLocal8Bit(argv[1]));
    const Result<SingleInstance::Role> role = instance.claim();
    if (!role) {
        std::printf("error: %s\n", qPrintable(role.error().message));
        return 1;
    }
    if (role.value() == SingleInstance::Role::Secondary) {
        std::printf("secondary\n");
        return 0;
    }
    QObject::connect(&instance, &SingleInstance::activationRequested, &app, [&app] {
        std::printf("activated\n");
        std::fflush(stdout);
        app.quit();
    });
    std::printf("primary\n");
    std::fflush(stdout);
    return app.exec();
}
