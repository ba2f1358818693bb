#include "platform/windowing/QtWindowSystem.h"

#include <QScreen>

QtWindowSystem::QtWindowSystem(bool composited)
    : m_composited(composited) {}

uint32_t QtWindowSystem::displayID(const QScreen*) {
    return 0;
}

// The model the compositor reports for the output (from the monitor's EDID on most), unless it
// only repeats the output's name.
QString QtWindowSystem::monitorName(const QScreen* screen) {
    if (!screen)
        return {};
    const QString model = screen->model().trimmed();
    return model == screen->name() ? QString() : model;
}

bool QtWindowSystem::compositorRunning() {
    return m_composited;
}

void QtWindowSystem::keepOnAllDesktops(QWidget*) {}

bool QtWindowSystem::setShape(QWidget*, const QRegion&) {
    return false;
}

void QtWindowSystem::clearShape(QWidget*) {}

bool QtWindowSystem::makeInputTransparent(QWidget*) {
    return false;
}
