#pragma once

#include "capture/RecordingOptions.h"
#include "capture/api/DropCounts.h"
#include "platform/base/Error.h"

#include <QString>

#include <functional>
#include <optional>

// How a preparation ended. `cancelled`: a cancel came while it ran, and what it had made
// ready is released again.
struct PrepareOutcome {
    enum class Kind { ready, failed, cancelled };
    Kind kind = Kind::ready;
    std::optional<Error> error; // set when failed

    static PrepareOutcome ready() { return {}; }
    static PrepareOutcome failed(Error error) { return {Kind::failed, std::move(error)}; }
    static PrepareOutcome cancelled() { return {Kind::cancelled, std::nullopt}; }
    bool isReady() const { return kind == Kind::ready; }
};

// What the application controller needs of a recorder; the Recorder is the real one.
// Every completion and callback runs on the main thread.
//
// A take begins in two steps so that the slow part runs while the countdown shows: prepare
// opens the file, the encoders and the capture (whose samples are dropped), and start, at the
// countdown's end, only marks the moment from which samples are recorded. A prepared take that
// is not wanted any more is released with cancel: no file and no take marker stay behind.
class RecordingEngine {
public:
    // prepared: asked to prepare (under way or done); nothing is recorded yet.
    enum class State { idle, prepared, recording, paused };

    virtual ~RecordingEngine() = default;
    virtual State state() const = 0;
    virtual double elapsed() const = 0;
    // From idle. The completion says whether the take can start.
    virtual void prepare(const RecordingOptions& options, const QString& destination,
                         std::function<void(PrepareOutcome)> completion) = 0;
    // From prepared, also while the preparation still runs: samples stamped from now on are
    // recorded. The completion fails when the preparation did.
    virtual void start(std::function<void(std::optional<Error>)> completion) = 0;
    virtual void stop(std::function<void(std::optional<QString>)> completion) = 0;
    // Throws the take away: a running one, or a prepared one before its start.
    virtual void cancel(std::function<void()> completion) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // What the last take that was stopped lost on its way to the file; read from stop's
    // completion on.
    virtual DropCounts lastDrops() const = 0;
    // Set once, before the first recording.
    virtual void setCallbacks(std::function<void(const Error&)> onUnexpectedStop, std::function<void(float)> onMicLevel) = 0;
};
