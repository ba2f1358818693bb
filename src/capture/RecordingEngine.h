#pragma once

#include "capture/RecordingOptions.h"
#include "capture/api/DropCounts.h"
#include "platform/base/Error.h"

#include <QString>

#include <functional>
#include <optional>

// What the application controller needs of a recorder; the Recorder is the real one.
// Every completion and callback runs on the main thread.
class RecordingEngine {
public:
    enum class State { idle, recording, paused };

    virtual ~RecordingEngine() = default;
    virtual State state() const = 0;
    virtual double elapsed() const = 0;
    virtual void start(const RecordingOptions& options, const QString& destination,
                       std::function<void(std::optional<Error>)> completion) = 0;
    virtual void stop(std::function<void(std::optional<QString>)> completion) = 0;
    virtual void cancel(std::function<void()> completion) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // What the last take that was stopped lost on its way to the file; read from stop's
    // completion on.
    virtual DropCounts lastDrops() const = 0;
    // Set once, before the first recording.
    virtual void setCallbacks(std::function<void(const Error&)> onUnexpectedStop, std::function<void(float)> onMicLevel) = 0;
};
