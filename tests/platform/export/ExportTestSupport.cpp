/*
 * Runs an export session while the calling thread polls it, and returns the progress samples, the
 * outcome and the completion count.
 */
#include "ExportTestSupport.h"

#include "WaitFor.h"

ExportRun runToEnd(ExportSession& session, int deadlineSeconds) {
    struct Shared {
        std::mutex mutex;
        std::optional<ExportOutcome> outcome;
        int completions = 0;
    };
    // Shared with the callback, so a completion arriving after the deadline still writes to live
    // memory when this function has already returned.
    auto shared = std::make_shared<Shared>();
    session.start([shared](const ExportOutcome& outcome) {
        std::lock_guard lock(shared->mutex);
        shared->outcome = outcome;
        ++shared->completions;
    });
    ExportRun result;
    auto finished = [&] {
        result.progress.push_back(session.progress());
        std::lock_guard lock(shared->mutex);
        return shared->outcome.has_value();
    };
    waitFor(finished, std::chrono::seconds(deadlineSeconds));
    result.progress.push_back(session.progress());
    std::lock_guard lock(shared->mutex);
    result.outcome = shared->outcome;
    result.completions = shared->completions;
    return result;
}
