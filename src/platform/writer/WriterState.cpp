#include "platform/writer/WriterState.h"

bool WriterState::transition(WriterStatus from, WriterStatus to) {
    return m_status.compare_exchange_strong(from, to, std::memory_order_acq_rel);
}

void WriterState::fail(const Error& error) {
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
