/*
 * Presents Qt's live screen list as displays and signals when screens come, go, change geometry or
 * trade the primary role. Indexes are positions in that list at the moment of the call, so one
 * obtained before displaysChanged may mean another screen afterwards.
 */
#include "windows/panel/ScreenDisplaySource.h"

#include "platform/windowing/WindowSystem.h"

#include <QGuiApplication>
#include <QScreen>

ScreenDisplaySource::ScreenDisplaySource(WindowSystem& system, QObject* parent)
    : DisplaySource(parent)
    , m_system(system) {
    connect(qGuiApp, &QGuiApplication::screenAdded, this, [this](QScreen* screen) {
        watch(screen);
        emit displaysChanged();
    });
    connect(qGuiApp, &QGuiApplication::screenRemoved, this, &DisplaySource::displaysChanged);
    connect(qGuiApp, &QGuiApplication::primaryScreenChanged, this, &DisplaySource::displaysChanged);
    // Screens already present do not trigger screenAdded, so their geometry has to be watched from
    // here.
    for (QScreen* screen : QGuiApplication::screens())
        watch(screen);
}

void ScreenDisplaySource::watch(QScreen* screen) {
    connect(screen, &QScreen::geometryChanged, this, &DisplaySource::displaysChanged);
}

QList<DisplayInfo> ScreenDisplaySource::displays() const {
    QList<DisplayInfo> list;
    for (const QScreen* screen : QGuiApplication::screens())
        list.append({m_system.monitorName(screen), m_system.displayID(screen)});
    return list;
}

// Gives -1 when there is no primary screen, as a null pointer is not found in the list.
int ScreenDisplaySource::mainIndex() const {
    return static_cast<int>(QGuiApplication::screens().indexOf(QGuiApplication::primaryScreen()));
}

QScreen* ScreenDisplaySource::screenAt(int index) const {
    const QList<QScreen*> screens = QGuiApplication::screens();
    return index >= 0 && index < screens.size() ? screens[index] : nullptr;
}
