/*
 * Moves a writer's status by compare-and-swap, so when several threads race to end it one wins,
 * wakes those waiting for Writing to end and, if it failed, stores its error.
 */
#include "platform/writer/WriterState.h"

bool WriterState::transition(WriterStatus from, WriterStatus to) {
    const bool moved = m_status.compare_exchange_strong(from, to, std::memory_order_acq_rel);
    if (moved && from == WriterStatus::Writing) {
        // Taken so a waiter between its check and its wait can't miss the signal.
        { std::lock_guard lock(m_waitMutex); }
        m_settled.notify_all();
    }
    return moved;
}

void WriterState::waitWhileWriting(std::chrono::milliseconds limit) const {
    std::unique_lock lock(m_waitMutex);
    m_settled.wait_for(lock, limit, [this] { return !isWriting(); });
}

void WriterState::fail(const Error& error) {
    // Held from the status change until m_error is set, so a thread that sees Failed and calls
    // error() waits for the error.
    std::lock_guard lock(m_errorMutex);
    for (WriterStatus from : {WriterStatus::Unknown, WriterStatus::Writing}) {
        if (transition(from, WriterStatus::Failed)) {
            m_error = error;
            return;
        }
    }
}

std::optional<Error> WriterState::error() const {
    std::lock_guard lock(m_errorMutex);
    return m_error;
}
