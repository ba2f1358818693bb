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
    // When ready and the disk has room for little: about how many seconds of this take fit.
    std::optional<double> roomSeconds;

    static PrepareOutcome ready() { return {}; }
    static PrepareOutcome failed(Error error) { return {Kind::failed, std::move(error)}; }
    static PrepareOutcome cancelled() { return {Kind::cancelled, std::nullopt}; }
    bool isReady() const { return kind == Kind::ready; }
};

// What became of a take that was stopped or thrown away, and where it is.
struct TakeOutcome {
    enum class Kind {
        nothing,        // nothing reached the file (no picture before the stop): no file stays
        finished,       // a standard movie at `file`
        unfinished,     // what was recorded is at `file`, but not a standard movie: `error` says why;
                        // it stays listed, to be finished at the next launch
        waitingForRoom, // as unfinished, for lack of room: finished as soon as there is room
        lost,           // recorded into a file that was deleted with its folder
        discarded,      // thrown away as asked: in the trash, or deleted when it was very short
        notTrashed,     // thrown away as asked, but it could not go to the trash: still at `file`
    };
    Kind kind = Kind::nothing;
    QString file;               // where the take is now; the path it was given when lost
    std::optional<Error> error; // why it is unfinished or not in the trash
    double seconds = 0;         // of recording, as far as the recorder knows
    bool moved = false;         // finished elsewhere: its folder was renamed or moved meanwhile

    static TakeOutcome at(Kind kind, QString file, std::optional<Error> error = std::nullopt) {
        return {kind, std::move(file), std::move(error), 0, false};
    }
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
    // What became of the last take that was stopped or thrown away; read from stop's or cancel's
    // completion on. Stop's completion carries the file only when the take is finished.
    virtual TakeOutcome lastTake() const = 0;
    // Set once, before the first recording.
    virtual void setCallbacks(std::function<void(const Error&)> onUnexpectedStop, std::function<void(float)> onMicLevel) = 0;
};
