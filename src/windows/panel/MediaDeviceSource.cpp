/*
 * Answers each query from Qt Multimedia's current device lists instead of a cached copy, while the
 * QMediaDevices member only supplies the change signals that are passed on as devicesChanged.
 */
#include "windows/panel/MediaDeviceSource.h"

#include <QAudioDevice>
#include <QCameraDevice>

MediaDeviceSource::MediaDeviceSource(QObject* parent) : DeviceSource(parent) {
    connect(&m_devices, &QMediaDevices::videoInputsChanged, this, &DeviceSource::devicesChanged);
    // Also emitted when the default input changes.
    connect(&m_devices, &QMediaDevices::audioInputsChanged, this, &DeviceSource::devicesChanged);
}

QList<CaptureDeviceInfo> MediaDeviceSource::cameras() const {
    QList<CaptureDeviceInfo> list;
    for (const QCameraDevice& device : QMediaDevices::videoInputs())
        list.append({QString::fromUtf8(device.id()), device.description()});
    return list;
}

QList<CaptureDeviceInfo> MediaDeviceSource::microphones() const {
    QList<CaptureDeviceInfo> list;
    for (const QAudioDevice& device : QMediaDevices::audioInputs())
        list.append({QString::fromUtf8(device.id()), device.description()});
    return list;
}

std::optional<QString> MediaDeviceSource::defaultMicrophoneID() const {
    const QAudioDevice device = QMediaDevices::defaultAudioInput();
    // Without an audio input Qt returns a null device; reporting no default keeps callers from
    // taking an empty string for an identifier.
    if (device.isNull())
        return std::nullopt;
    return QString::fromUtf8(device.id());
}
