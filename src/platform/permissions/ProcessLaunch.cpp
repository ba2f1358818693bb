/*
 * Passes the arguments as a list, so spaces in them need no quoting.
 */
#include "platform/permissions/ProcessLaunch.h"

#include <QProcess>

bool startDetached(const ProcessLaunch& launch) {
    return QProcess::startDetached(launch.program, launch.arguments);
}
