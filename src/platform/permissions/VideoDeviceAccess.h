#pragma once

#include "platform/permissions/PermissionStatus.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <functional>

// Whether this user may open the camera devices (/dev/video*).
//
// A machine without any video device counts as authorized: there is nothing to deny, and a
// missing camera must not keep the user from finishing onboarding. Devices that vanish or
// fail for reasons other than access rights do not count against the permission either.
namespace VideoDeviceAccess {

// Opens a device node for reading and closes it again: 0 on success, otherwise the errno.
using Opener = std::function<int(const QString& path)>;

// The nodes named video<N> in the folder, in numeric order.
QStringList deviceNodes(const QString& directory);

// One errno per device tried (0 = opened).
PermissionStatus statusFromOpenResults(const QList<int>& results);

PermissionStatus probe(const QString& directory, const Opener& opener = {});

} // namespace VideoDeviceAccess
