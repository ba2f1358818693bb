#pragma once

#include "platform/camera/CameraFrameSink.h"

#include <atomic>
#include <functional>
#include <memory>

// Hands the backend's frames to the main thread. Each frame is posted on its own; while
// `kFramesInFlight` are posted and not yet handled the relay declines further frames, so a
// busy main thread makes the camera drop pictures instead of piling them up.
class CameraFrameRelay final : public CameraFrameSink, public std::enable_shared_from_this<CameraFrameRelay> {
public:
    static constexpr int kFramesInFlight = 2;

    using Handler = std::function<void(const QImage&)>;
    // Main thread.
    void setHandler(Handler handler) { m_handler = std::move(handler); }

    bool readyForFrame() const override;
    void cameraFrame(QImage frame) override;

private:
    std::atomic<int> m_inFlight{0};
    Handler m_handler; // main thread only
};
