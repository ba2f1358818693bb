/*
 * Keeps the devices in memory, answers the DeviceSource queries with copies of them, and signals
 * devicesChanged() when setDevices() replaces them.
 */
#pragma once

#include "windows/panel/DeviceSource.h"

// Devices set by the caller; changing them announces the change as a plug or unplug would.
class FakeDeviceSource final : public DeviceSource {
    Q_OBJECT
public:
    FakeDeviceSource(QList<CaptureDeviceInfo> cameras = {}, QList<CaptureDeviceInfo> microphones = {},
                     std::optional<QString> defaultMicrophone = std::nullopt, QObject* parent = nullptr);

    QList<CaptureDeviceInfo> cameras() const override { return m_cameras; }
    QList<CaptureDeviceInfo> microphones() const override { return m_microphones; }
    std::optional<QString> defaultMicrophoneID() const override { return m_default; }

    // Replaces the whole set: an empty argument clears that part.
    void setDevices(QList<CaptureDeviceInfo> cameras, QList<CaptureDeviceInfo> microphones, std::optional<QString> defaultMicrophone);

private:
    QList<CaptureDeviceInfo> m_cameras;
    QList<CaptureDeviceInfo> m_microphones;
    // Not checked against m_microphones, so it may name an input that is not listed.
    std::optional<QString> m_default;
};
