#pragma once

#include "platform/export/ExportSession.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// Starts a session and waits (with a deadline) for its completion, sampling the progress on
// the way.
struct ExportRun {
    std::optional<ExportOutcome> outcome;
    int completions = 0;
    std::vector<float> progress; // as seen by the waiting thread, in order
};

ExportRun runToEnd(ExportSession& session, int deadlineSeconds = 120);
