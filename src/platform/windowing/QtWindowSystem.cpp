#include "platform/windowing/QtWindowSystem.h"

QtWindowSystem::QtWindowSystem(bool composited)
    : m_composited(composited) {}

uint32_t QtWindowSystem::displayID(const QScreen*) {
    return 0;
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
