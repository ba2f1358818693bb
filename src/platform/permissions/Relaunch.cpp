/*
 * Pairs a delayed shell command with this process's own path; the quotes around $0 keep a path
 * with spaces in one piece.
 */
#include "platform/permissions/Relaunch.h"

#include <QCoreApplication>

namespace Relaunch {

ProcessLaunch command(const QString& executable) {
    return ProcessLaunch{QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("sleep 0.6; exec \"$0\""), executable}};
}

bool start() {
    return startDetached(command(QCoreApplication::applicationFilePath()));
}

} // namespace Relaunch
