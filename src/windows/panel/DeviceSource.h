#pragma once

#include "windows/panel/CaptureDeviceInfo.h"

#include <QObject>

#include <optional>

// The cameras and microphones connected now, in the platform's order. Main thread only.
class DeviceSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual QList<CaptureDeviceInfo> cameras() const = 0;
    virtual QList<CaptureDeviceInfo> microphones() const = 0;
    // The system's default audio input; may be absent.
    virtual std::optional<QString> defaultMicrophoneID() const = 0;

signals:
    // A camera or microphone was plugged in or removed, or the default input changed.
    void devicesChanged();
};
