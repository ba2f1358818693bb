#pragma once

#include "platform/base/Error.h"

#include <functional>
#include <optional>

enum class ExportStatus { Completed, Failed, Cancelled };

// A damaged source (a file cut short, unreadable from some point on) still exports what can be
// read; the outcome says how much that was.
struct ExportShortfall {
    double exportedSeconds = 0;
    double requestedSeconds = 0;
    double damagedAfter = 0; // seconds into the recording where reading stopped

    friend bool operator==(const ExportShortfall&, const ExportShortfall&) = default;
};

struct ExportOutcome {
    ExportStatus status = ExportStatus::Failed;
    std::optional<Error> error;               // set for Failed when the cause is known
    std::optional<ExportShortfall> shortfall; // Completed, but shorter than asked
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
