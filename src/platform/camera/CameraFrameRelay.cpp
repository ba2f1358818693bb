/*
 * Posts camera frames to the main thread and counts those still waiting there, which is what
 * readiness is judged by.
 */
#include "platform/camera/CameraFrameRelay.h"

#include "platform/base/MainQueue.h"

bool CameraFrameRelay::readyForFrame() const {
    return m_inFlight.load(std::memory_order_relaxed) < kFramesInFlight;
}

void CameraFrameRelay::cameraFrame(QImage frame) {
    m_inFlight.fetch_add(1, std::memory_order_relaxed);
    // The weak reference lets a queued frame be dropped if the relay is gone.
    MainQueue::post([weak = weak_from_this(), frame = std::move(frame)] {
        std::shared_ptr<CameraFrameRelay> self = weak.lock();
        if (!self)
            return;
        self->m_inFlight.fetch_sub(1, std::memory_order_relaxed);
        if (self->m_handler)
            self->m_handler(frame);
    });
}
