#pragma once

#include "platform/base/Error.h"
#include "platform/camera/CameraDevice.h"

#include <QList>

#include <memory>
#include <optional>

class CameraFrameSink;

// One camera capture session and the device discovery behind it.
//
// Threads: discovery (`videoInputs`, `defaultVideoInput`) on the main thread; everything else
// only from the one serial queue that owns the session (CameraSession's "lumora.camera"), one
// call at a time. The session holds at most one input; frames of the running session go to the
// sink.
class CameraBackend {
public:
    virtual ~CameraBackend() = default;

    virtual QList<CameraDevice> videoInputs() const = 0;
    // The camera to use when none was chosen: a front-facing one, else the system's default.
    virtual std::optional<CameraDevice> defaultVideoInput() const = 0;

    // Whether the user may open the video devices at all.
    virtual bool accessGranted() = 0;

    // Set once, before the first start.
    virtual void setFrameSink(std::shared_ptr<CameraFrameSink> sink) = 0;

    // Opens the device as the session's input; nothing is attached on failure.
    [[nodiscard]] virtual std::optional<Error> attach(const CameraDevice& device) = 0;
    virtual void detach() = 0;
    // Starts delivering frames. A session without input starts too (and delivers nothing); a
    // failure means the input could not be opened and the session is left stopped.
    [[nodiscard]] virtual std::optional<Error> start() = 0;
    virtual void stop() = 0;
    virtual bool isRunning() const = 0;
};
