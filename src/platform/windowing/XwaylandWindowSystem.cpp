#include "platform/windowing/XwaylandWindowSystem.h"

#include "platform/windowing/WaylandOutputs.h"

#include <QGuiApplication>
#include <QScreen>

XwaylandWindowSystem::XwaylandWindowSystem(QString waylandDisplay)
    : m_waylandDisplay(std::move(waylandDisplay)) {}

QString XwaylandWindowSystem::monitorName(const QScreen* screen) {
    if (!screen)
        return {};
    const QString fromEdid = m_x11.monitorName(screen); // an X server behind a nested one may pass it on
    if (!fromEdid.isEmpty())
        return fromEdid;
    const std::vector<WaylandOutput> outputs = WaylandOutputs::read(m_waylandDisplay);
    const int index = static_cast<int>(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen)));
    const WaylandOutput* output = WaylandOutputs::outputAt(outputs, screen->geometry(), index);
    return output ? WaylandOutputs::titleOf(*output) : QString();
}
