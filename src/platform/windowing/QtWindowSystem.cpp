#include "platform/windowing/QtWindowSystem.h"

#include <QScreen>

QtWindowSystem::QtWindowSystem(bool composited)
    : m_composited(composited) {}

// Without RandR a screen is known by its output's name ("DP-1", "HEADLESS-1"), which stays the
// same across runs: its FNV-1a hash is the identifier the panel, the settings and capture share.
uint32_t QtWindowSystem::displayID(const QScreen* screen) {
    if (!screen || screen->name().isEmpty())
        return 0;
    uint32_t hash = 2166136261u;
    for (const char byte : screen->name().toUtf8()) {
        hash ^= static_cast<uint8_t>(byte);
        hash *= 16777619u;
    }
    return hash == 0 ? 1 : hash;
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

void QtWindowSystem::leaveOutOfTaskbars(QWidget*) {}

bool QtWindowSystem::setShape(QWidget*, const QRegion&) {
    return false;
}

void QtWindowSystem::clearShape(QWidget*) {}

bool QtWindowSystem::makeInputTransparent(QWidget*) {
    return false;
}
