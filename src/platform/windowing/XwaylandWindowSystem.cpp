#include "platform/windowing/XwaylandWindowSystem.h"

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
    QList<QRect> arrangement;
    for (const QScreen* s : QGuiApplication::screens())
        arrangement << s->geometry();
    if (arrangement != m_readFor || m_outputs.empty()) {
        m_outputs = WaylandOutputs::read(m_waylandDisplay);
        m_readFor = arrangement;
    }
    const int index = static_cast<int>(QGuiApplication::screens().indexOf(const_cast<QScreen*>(screen)));
    const WaylandOutput* output = WaylandOutputs::outputAt(m_outputs, screen->geometry(), index);
    return output ? WaylandOutputs::titleOf(*output) : QString();
}
