#pragma once

#include <QImage>

// Receives the camera's pictures. Both calls come from a thread of the backend's choosing and
// must be cheap and thread-safe.
class CameraFrameSink {
public:
    virtual ~CameraFrameSink() = default;
    // False while the consumer is still behind; the backend then skips the conversion and the frame.
    virtual bool readyForFrame() const = 0;
    virtual void cameraFrame(QImage frame) = 0;
};
