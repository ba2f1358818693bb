/*
 * Copies Qt's screens into a mutex-guarded list at the start and again on screen signals, and
 * hands out a function that returns a copy of that list. The tracker and the function share
 * ownership of the list, so the function stays usable after the tracker is destroyed with the
 * application object.
 */
#include "app/linux/ScreenSnapshot.h"

#include "platform/windowing/WindowSystem.h"

#include <QGuiApplication>
#include <QScreen>

std::function<std::vector<CaptureDisplay>()>
ScreenSnapshot::track(std::shared_ptr<WindowSystem> windowSystem) {
    auto shared = std::make_shared<Shared>();
    // Without an application object nothing is tracked and the returned function yields an empty
    // list.
    if (qGuiApp)
        new ScreenSnapshot(std::move(windowSystem), shared);
    return [shared] {
        std::lock_guard lock(shared->mutex);
        return shared->displays;
    };
}

ScreenSnapshot::ScreenSnapshot(std::shared_ptr<WindowSystem> windowSystem, std::shared_ptr<Shared> shared)
    : QObject(qGuiApp)
    , m_windowSystem(std::move(windowSystem))
    , m_shared(std::move(shared)) {
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        refresh();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &ScreenSnapshot::refresh);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &ScreenSnapshot::refresh);
    // Screens already present send no screenAdded, so they are watched here.
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
    refresh();
}

void ScreenSnapshot::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &ScreenSnapshot::refresh);
}

void ScreenSnapshot::refresh() {
    std::vector<CaptureDisplay> displays;
    // The primary screen first: it is what a recorder without a choice records.
    QList<QScreen*> screens = QGuiApplication::screens();
    if (QScreen* primary = QGuiApplication::primaryScreen()) {
        // Moved rather than added, so it is listed once: A, B with B primary becomes B, A.
        screens.removeAll(primary);
        screens.prepend(primary);
    }
    for (QScreen* screen : screens)
        displays.push_back(CaptureDisplay{m_windowSystem->displayID(screen), QRectF(screen->geometry()),
                                          screen->devicePixelRatio()});
    // Locked only for the move, so readers never wait for the screen queries above.
    std::lock_guard lock(m_shared->mutex);
    m_shared->displays = std::move(displays);
}
