/*
 * Turns requests into blocks on one serial queue, which makes the session calls on the backend and
 * posts each start's outcome to the main thread. The identifier of the attached camera is
 * remembered there, so a later start can reuse it. Frames take another path, from the backend
 * through the relay to the handler.
 */
#include "platform/camera/CameraSession.h"

#include "platform/base/MainQueue.h"
#include "platform/camera/CameraFrameRelay.h"

CameraSession::CameraSession(std::unique_ptr<CameraBackend> backend)
    : m_backend(std::move(backend))
    , m_relay(std::make_shared<CameraFrameRelay>()) {
    // Queued ahead of everything else, so the sink is in place before the first start.
    m_queue.async([backend = m_backend.get(), relay = m_relay] { backend->setFrameSink(relay); });
}

CameraSession::~CameraSession() {
    stop();
    // m_queue is destroyed first and runs everything still queued, the stop included.
}

QList<CameraDevice> CameraSession::videoInputs() const {
    return m_backend->videoInputs();
}

std::optional<CameraDevice> CameraSession::resolve(const std::optional<QString>& deviceID) const {
    if (deviceID) {
        for (const CameraDevice& device : m_backend->videoInputs()) {
            if (device.id == *deviceID)
                return device;
        }
    }
    return m_backend->defaultVideoInput();
}

void CameraSession::start(std::optional<CameraDevice> device, Completion done) {
    // Capturing `this` relies on the queue draining before the other members are destroyed.
    m_queue.async([this, device = std::move(device), done = std::move(done)] {
        const CameraOutcome outcome = startOnQueue(device);
        if (done)
            MainQueue::post([done, outcome] { done(outcome); });
    });
}

CameraOutcome CameraSession::startOnQueue(const std::optional<CameraDevice>& device) {
    // Checked before the device, so missing permission is reported even when no camera was found.
    if (!m_backend->accessGranted())
        return CameraOutcome::accessDenied;
    if (!device)
        return CameraOutcome::noCamera;
    if (m_currentDeviceID != device->id) {
        if (m_currentDeviceID) {
            m_backend->detach();
            m_currentDeviceID.reset();
        }
        // A device that fails to open is not remembered, so the next start tries again.
        if (!m_backend->attach(*device))
            m_currentDeviceID = device->id;
    }
    if (!m_backend->isRunning()) {
        if (std::optional<Error> failure = m_backend->start()) {
            // Some inputs open only when the session starts; that is a failed attach too.
            m_backend->detach();
            // With the identifier forgotten, the next start attaches again instead of reusing an
            // input that is gone.
            m_currentDeviceID.reset();
            return CameraOutcome::openFailed;
        }
    }
    // After a failed attach the backend may still have started without input; the empty identifier
    // turns that into openFailed.
    return m_currentDeviceID ? CameraOutcome::running : CameraOutcome::openFailed;
}

void CameraSession::stop() {
    m_queue.async([this] {
        if (m_backend->isRunning())
            m_backend->stop();
    });
}

void CameraSession::setFrameHandler(std::function<void(const QImage&)> handler) {
    m_relay->setHandler(std::move(handler));
}
