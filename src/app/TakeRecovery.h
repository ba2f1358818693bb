#pragma once

#include <QString>

#include <functional>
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
};
