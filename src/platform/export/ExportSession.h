#pragma once

#include "platform/base/Error.h"

#include <functional>
#include <optional>

enum class ExportStatus { Completed, Failed, Cancelled };

struct ExportOutcome {
    ExportStatus status = ExportStatus::Failed;
    std::optional<Error> error; // set for Failed when the cause is known
};

// One export of one movie. The work runs off the calling thread.
class ExportSession {
public:
    using Completion = std::function<void(const ExportOutcome&)>;

    virtual ~ExportSession() = default;

    // Starts the export once; the completion runs exactly once, on any thread. A session that
    // is destroyed while it runs is cancelled first.
    virtual void start(Completion completion) = 0;
    // 0 to 1, never decreasing; 1 once the export completed. Safe from any thread.
    virtual float progress() const = 0;
    // Ends a running export as Cancelled; its partial output is removed.
    virtual void cancel() = 0;
};
