// Renders the control panel into PNG files: lumora-shots-panel <output-dir>.
#include "platform/windowing/X11WindowSystem.h"
#include "ui/WindowLevel.h"
#include "resources/AppIcon.h"
#include "settings/Prefs.h"
#include "windows/panel/FakeDeviceSource.h"
#include "windows/panel/HomeWindow.h"
#include "windows/panel/ScreenDisplaySource.h"
#include "ui/Palette.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QScreen>
#include <QDeadlineTimer>
#include <QDir>
#include <QTemporaryDir>
#include <QWindow>

#include <cstdio>
#include <functional>

namespace {

// Screenshots are taken inside a headless X session.
FloatingWindows& shotWindows() {
    // Built at the first shoot(), when QApplication already exists, and shared by all the panels.
    static FloatingWindows windows(std::make_shared<X11WindowSystem>());
    return windows;
}

// Keeps events flowing for up to five seconds and returns the condition's final value, so a caller
// can treat false as a timeout.
bool waitUntil(const std::function<bool()>& condition) {
    QDeadlineTimer deadline(5000);
    while (!condition() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    return condition();
}

// What the panel shows; with `openMicrophones` the microphone list is open, taken from the screen;
// `tabs` presses of Tab move the keyboard focus first.
bool shoot(const QString& path, const std::function<void()>& prepare, bool openMicrophones = false, int tabs = 0) {
    // Has to run before the panel is built: it points Prefs at the store file for this picture,
    // and the panel should start from those settings.
    prepare();
    // Two microphones, the second the default one; one camera.
    auto* devices = new FakeDeviceSource({{QStringLiteral("/dev/video0"), QStringLiteral("Integrated Camera")}},
                                         {{QStringLiteral("alsa_input.usb-headset"), QStringLiteral("USB Headset")},
                                          {QStringLiteral("alsa_input.pci-analog"), QStringLiteral("Built-in Audio")}},
                                         QStringLiteral("alsa_input.pci-analog"));
    HomeWindow panel(devices, new ScreenDisplaySource(shotWindows().system()), shotWindows());
    panel.show();
    if (!waitUntil([&] { return panel.isVisible() && panel.windowHandle() && panel.windowHandle()->isExposed(); })) {
        std::fprintf(stderr, "lumora-shots-panel: the panel was not shown\n");
        return false;
    }
    panel.activateWindow();
    // The result is not used: if the window does not become active within five seconds, the
    // picture is still taken.
    waitUntil([&] { return panel.isActiveWindow(); });
    for (int i = 0; i < tabs; ++i) {
        // sendEvent() delivers at once, so the focus has moved before the next round looks up
        // focusWidget(). With nothing focused the key goes to the panel itself.
        QKeyEvent tab(QEvent::KeyPress, Qt::Key_Tab, Qt::NoModifier);
        QCoreApplication::sendEvent(QApplication::focusWidget() ? QApplication::focusWidget() : &panel, &tab);
    }
    QCoreApplication::processEvents();
    // Renders the panel alone. An open list is a separate top-level window and would be absent, so
    // that case replaces this picture below.
    QPixmap picture = panel.grab();
    if (openMicrophones) {
        panel.micPopup()->showPopup();
        // view() is the item view inside the list; window() climbs to the top-level that actually
        // gets mapped and exposed.
        QWidget* list = panel.micPopup()->view()->window();
        if (!waitUntil([&] { return list->isVisible() && list->windowHandle() && list->windowHandle()->isExposed(); })) {
            std::fprintf(stderr, "lumora-shots-panel: the microphone list did not open\n");
            return false;
        }
        QCoreApplication::processEvents();
        // The smallest rectangle around both windows, as the list may reach past the panel. A
        // panel 300 x 400 at (0, 0) and a list from y 350 to 450 within its width give 300 x 450.
        const QRect area = panel.frameGeometry().united(list->frameGeometry());
        picture = panel.screen()->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    }
    if (picture.isNull() || !picture.save(path)) {
        std::fprintf(stderr, "lumora-shots-panel: cannot write %s\n", qPrintable(path));
        return false;
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    applyDarkAppearance();
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-shots-panel <output-dir>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // Creates missing parents too, and succeeds if the directory already exists.
    if (!QDir().mkpath(out.path())) {
        std::fprintf(stderr, "lumora-shots-panel: cannot create %s\n", argv[1]);
        return 1;
    }
    // The settings live in a temporary directory that is removed at exit, so the user's own are
    // neither read nor changed. Each picture has its own file there, so the camera turned off in
    // one does not show in another.
    QTemporaryDir settings;
    if (!settings.isValid())
        return 1;

    bool ok = shoot(out.filePath(QStringLiteral("panel-default.png")),
                    [&] { Prefs::useStoreFile(settings.filePath(QStringLiteral("default.json"))); });
    ok = shoot(out.filePath(QStringLiteral("panel-camera-off.png")),
               [&] {
                   Prefs::useStoreFile(settings.filePath(QStringLiteral("camera-off.json")));
                   // Must follow useStoreFile(), or the change would go to the store of the
                   // previous picture.
                   Prefs::setCameraOn(false);
               }) && ok;
    ok = shoot(out.filePath(QStringLiteral("panel-microphones.png")),
               [&] { Prefs::useStoreFile(settings.filePath(QStringLiteral("microphones.json"))); }, true) && ok;
    // Tabbed from the record button past the lists and the switch to the bubble's shape.
    ok = shoot(out.filePath(QStringLiteral("panel-keyboard-focus.png")),
               [&] { Prefs::useStoreFile(settings.filePath(QStringLiteral("keyboard.json"))); }, false, 5) && ok;
    // Needs no window; the icon is drawn as an image of its own, and a failed save counts like a
    // failed shot.
    ok = appIconImage(256).save(out.filePath(QStringLiteral("app-icon.png"))) && ok;
    return ok ? 0 : 1;
}
