#pragma once

#include "windows/panel/DeviceSource.h"

#include <QMediaDevices>

// Devices as Qt Multimedia discovers them: cameras from the video inputs with
// QCameraDevice::id() as identifier (the same list and identifiers the camera bubble uses),
// microphones from the audio inputs with QAudioDevice::id() (the sound server's source name).
class MediaDeviceSource final : public DeviceSource {
    Q_OBJECT
public:
    explicit MediaDeviceSource(QObject* parent = nullptr);

    QList<CaptureDeviceInfo> cameras() const override;
    QList<CaptureDeviceInfo> microphones() const override;
    std::optional<QString> defaultMicrophoneID() const override;

private:
    QMediaDevices m_devices;
};
