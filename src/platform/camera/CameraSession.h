#pragma once

#include "platform/base/SerialQueue.h"
#include "platform/camera/CameraBackend.h"
#include "platform/camera/CameraOutcome.h"

#include <QImage>

#include <functional>
#include <memory>
#include <optional>

class CameraFrameRelay;

// The camera capture session of the bubble: one backend, driven only from the serial queue
// "lumora.camera" in the order the requests were made, so a stop requested after a start runs
// after that start, whatever either waits for.
//
// The public calls are made on the main thread; completions and frames come back on it.
class CameraSession final {
public:
    explicit CameraSession(std::unique_ptr<CameraBackend> backend);
    // Runs what is queued, then stops the session.
    ~CameraSession();

    CameraSession(const CameraSession&) = delete;
    CameraSession& operator=(const CameraSession&) = delete;

    QList<CameraDevice> videoInputs() const;
    // The camera for a requested identifier: the device with that identifier, otherwise the
    // backend's default camera, otherwise none.
    std::optional<CameraDevice> resolve(const std::optional<QString>& deviceID) const;

    using Completion = std::function<void(CameraOutcome)>;
    // Queues: the access check, attaching `device` unless it is attached already, starting the
    // session unless it runs. `done` is posted to the main thread with the outcome.
    void start(std::optional<CameraDevice> device, Completion done);
    // Queues stopping the session; the input stays attached, so starting the same camera
    // again only restarts it.
    void stop();

    // Main thread: receives the latest pictures of the running camera.
    void setFrameHandler(std::function<void(const QImage&)> handler);

    SerialQueue& queue() { return m_queue; }

private:
    CameraOutcome startOnQueue(const std::optional<CameraDevice>& device);

    std::unique_ptr<CameraBackend> m_backend;
    std::shared_ptr<CameraFrameRelay> m_relay;
    std::optional<QString> m_currentDeviceID; // owned by m_queue: the camera attached to the session
    SerialQueue m_queue{"lumora.camera"};      // last, so it drains while the members above still exist
};
