#include "platform/writer/FfmpegWriterInput.h"

#include <pthread.h>

FfmpegWriterInput::FfmpegWriterInput(MediaType type, int64_t queueLimit, std::shared_ptr<WriterState> state,
                                     const void* owner)
    : m_mediaType(type)
    , m_queueLimit(queueLimit)
    , m_state(std::move(state))
    , m_owner(owner) {}

FfmpegWriterInput::~FfmpegWriterInput() {
    // A derived class that owns encoder state must have stopped the thread in its own
    // destructor already; this is the safety net for inputs that never started.
    cancelAndJoin();
}

bool FfmpegWriterInput::isReadyForMoreMediaData() const {
    std::lock_guard lock(m_mutex);
    return m_running && !m_finished && !m_cancelled && m_state->isWriting() && m_queuedCost < m_queueLimit;
}

bool FfmpegWriterInput::append(const SampleBufferRef& sample) {
    if (!sample || !sample->isValid())
        return false;
    std::lock_guard lock(m_mutex);
    if (!m_running || m_finished || m_cancelled || !m_state->isWriting() || !m_timeline.start.isValid())
        return false;
    // The limit holds for what is queued, but a sample larger than it still goes into an empty queue.
    const int64_t cost = queueCost(*sample);
    if (m_queuedCost >= m_queueLimit || (!m_queue.empty() && m_queuedCost + cost > m_queueLimit))
        return false;
    if (!admits(*sample))
        return false;
    m_queue.push_back(Queued{sample, cost});
    m_queuedCost += cost;
    m_wake.notify_one();
    return true;
}

void FfmpegWriterInput::markAsFinished() {
    std::lock_guard lock(m_mutex);
    m_finished = true;
    m_wake.notify_one();
}

void FfmpegWriterInput::startEncoding() {
    std::lock_guard lock(m_mutex);
    if (m_running || m_cancelled)
        return;
    m_running = true;
    m_thread = std::thread([this] { run(); });
}

void FfmpegWriterInput::setSessionStart(MediaTime start) {
    std::lock_guard lock(m_mutex);
    // The first valid start wins, since samples may already have been timed against it.
    if (!m_timeline.start.isValid())
        m_timeline.start = start;
}

void FfmpegWriterInput::setSessionEnd(MediaTime end) {
    std::lock_guard lock(m_mutex);
    m_timeline.end = end;
}

void FfmpegWriterInput::finishAndJoin() {
    markAsFinished();
    std::lock_guard join(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void FfmpegWriterInput::cancelAndJoin() {
    {
        std::lock_guard lock(m_mutex);
        m_cancelled = true;
        m_queue.clear();
        m_queuedCost = 0;
        m_wake.notify_one();
    }
    // m_mutex is released by now: `run` needs it to see the flag, so joining while holding it
    // would deadlock.
    std::lock_guard join(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void FfmpegWriterInput::drainAndJoin() {
    {
        std::lock_guard lock(m_mutex);
        m_finished = true;
        m_queue.clear();
        m_queuedCost = 0;
        m_wake.notify_one();
    }
    std::lock_guard join(m_joinMutex);
    if (m_thread.joinable())
        m_thread.join();
}

void FfmpegWriterInput::run() {
    pthread_setname_np(pthread_self(), m_mediaType == MediaType::Video ? "lumora.video" : "lumora.audio");
    for (;;) {
        std::unique_lock lock(m_mutex);
        m_wake.wait(lock, [this] { return m_cancelled || m_finished || !m_queue.empty(); });
        if (m_cancelled)
            return;
        if (m_queue.empty()) {
            const Timeline timeline = m_timeline;
            lock.unlock();
            if (writing())
                flush(timeline);
            return;
        }
        Queued next = std::move(m_queue.front());
        m_queue.pop_front();
        m_queuedCost -= next.cost;
        // Copied under the lock because setSessionEnd may change it while `encode` runs.
        const Timeline timeline = m_timeline;
        lock.unlock();
        // After a failure the queue is still emptied, but nothing more is encoded.
        if (writing())
            encode(*next.sample, timeline);
    }
}
