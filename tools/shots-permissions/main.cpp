// Renders the permissions window into PNG files: lumora-shots-permissions <output-dir>.
#include "platform/windowing/X11WindowSystem.h"
#include "ui/WindowLevel.h"
#include "platform/permissions/FakePermissionService.h"
#include "settings/Prefs.h"
#include "windows/permissions/PermissionsWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QPushButton>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

// Screenshots are taken inside a headless X session.
FloatingWindows& shotWindows() {
    static FloatingWindows windows(std::make_shared<X11WindowSystem>());
    return windows;
}

// The permission service is passed by reference and belongs to the caller, which keeps it alive
// longer than the window made here.
bool shoot(const QString& path, FakePermissionService& permissions, const std::function<void(PermissionsWindow&)>& act) {
    PermissionsWindow window(permissions, shotWindows());
    window.setRelaunchHooks([] { return true; }, [] {});
    // Runs before show(), so what the caller does to the window is in place for its first paint.
    act(window);
    window.show();
    QDeadlineTimer deadline(5000);
    // windowHandle() may still be null, so it is tested first. After five seconds the loop gives
    // up and the window is grabbed anyway.
    while (!(window.windowHandle() && window.windowHandle()->isExposed()) && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    QCoreApplication::processEvents();
    if (!window.grab().save(path)) {
        std::fprintf(stderr, "lumora-shots-permissions: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-shots-permissions <output-dir>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    QTemporaryDir settings;
    if (!QDir().mkpath(out.path()) || !settings.isValid())
        return 1;
    // Comes before the first window, so whatever is stored while the pictures are made lands in
    // the temporary directory.
    Prefs::useStoreFile(settings.filePath(QStringLiteral("settings.json")));

    FakePermissionService granted;
    granted.status = {{MediaKind::video, PermissionStatus::authorized}, {MediaKind::audio, PermissionStatus::authorized}};
    granted.screenGranted = true;
    bool ok = shoot(out.filePath(QStringLiteral("permissions-granted.png")), granted, [](PermissionsWindow&) {});

    FakePermissionService missing;
    missing.status = {{MediaKind::video, PermissionStatus::denied}, {MediaKind::audio, PermissionStatus::authorized}};
    missing.screenGranted = false;
    // click() calls the button's handlers before it returns, so the request for the screen has
    // been made by the time the window shows. The screen stays ungranted in this fake, and the
    // camera is denied.
    ok = shoot(out.filePath(QStringLiteral("permissions-camera-denied-screen-requested.png")), missing,
               [](PermissionsWindow& window) { window.row(PermissionsWindow::screenKey).button->click(); })
      && ok;
    // Both pictures are attempted in any case; one failure is enough for status 1.
    return ok ? 0 : 1;
}
