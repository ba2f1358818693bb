#pragma once

#include <QList>
#include <QString>

// A camera or microphone as device discovery lists it. `id` is the unique identifier kept in
// the settings and matched by text equality.
struct CaptureDeviceInfo {
    QString id;
    QString name;

    friend bool operator==(const CaptureDeviceInfo&, const CaptureDeviceInfo&) = default;
};
