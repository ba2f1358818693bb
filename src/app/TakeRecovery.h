#pragma once

#include "platform/base/Error.h"

#include <QString>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

// What finishing the takes an earlier run left unfinished came to.
struct TakeRecoveryReport {
    std::vector<QString> recovered;                  // standard movies now
    std::vector<std::pair<QString, QString>> failed; // left as they were: the take and why
};

// Finds the takes an earlier run of Lumora never finished (the process was killed, the X server
// or the power went away) and finishes them, off the main thread.
class TakeRecovery {
public:
    virtual ~TakeRecovery() = default;
    // `done` runs once, on the main thread.
    virtual void recoverInterruptedTakes(std::function<void(TakeRecoveryReport)> done) = 0;
    // A take whose finishing stopped for lack of room (TakeOutcome::Kind::waitingForRoom): finished
    // in place, off the main thread, as soon as its disk has room for it. `done` runs once, on the
    // main thread, with why it could not be (it is then left listed for the next launch); never
    // while there is no room. False where this is not offered: the next launch finishes it.
    virtual bool finishWhenThereIsRoom(const QString& take, std::function<void(std::optional<Error>)> done) {
        (void)take;
        (void)done;
        return false;
    }
};
