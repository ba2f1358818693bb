/*
 * Takes over the given values by move and, on a change, replaces all three before sending the
 * signal once, so a directly connected slot that reads them back sees one consistent set.
 */
#include "windows/panel/FakeDeviceSource.h"

#include <utility>

FakeDeviceSource::FakeDeviceSource(QList<CaptureDeviceInfo> cameras, QList<CaptureDeviceInfo> microphones,
                                   std::optional<QString> defaultMicrophone, QObject* parent)
    : DeviceSource(parent), m_cameras(std::move(cameras)), m_microphones(std::move(microphones)), m_default(std::move(defaultMicrophone)) {}

void FakeDeviceSource::setDevices(QList<CaptureDeviceInfo> cameras, QList<CaptureDeviceInfo> microphones,
                                  std::optional<QString> defaultMicrophone) {
    m_cameras = std::move(cameras);
    m_microphones = std::move(microphones);
    m_default = std::move(defaultMicrophone);
    emit devicesChanged();
}
