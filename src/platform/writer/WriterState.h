#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>

// The status and first error of one movie writer, shared by the writer, its inputs' encoding
// threads and its muxer: whoever meets a failure first records it here, and everyone else
// stops taking work once the status has left Writing.
class WriterState final {
public:
    WriterStatus status() const { return m_status.load(std::memory_order_acquire); }
    bool isWriting() const { return status() == WriterStatus::Writing; }

    // Moves from `from` to `to` only if the status is still `from`.
    bool transition(WriterStatus from, WriterStatus to);
    // Records the failure unless the writer has already completed, failed or been cancelled.
    void fail(const Error& error);
    std::optional<Error> error() const;
    // Waits until the status has left Writing, or the time is up.
    void waitWhileWriting(std::chrono::milliseconds limit) const;

private:
    std::atomic<WriterStatus> m_status{WriterStatus::Unknown};
    mutable std::mutex m_errorMutex; // guards m_error
    mutable std::mutex m_waitMutex;  // with m_settled: leaving Writing
    mutable std::condition_variable m_settled;
    std::optional<Error> m_error;
};
