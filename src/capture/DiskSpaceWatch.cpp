/*
 * Sleeps for the interval, asks for the free space and starts over, until the space is short or
 * the destructor sets m_stop and wakes the wait; an unknown reading counts as enough.
 */
#include "capture/DiskSpaceWatch.h"

#include <pthread.h>

DiskSpaceWatch::DiskSpaceWatch(std::shared_ptr<FreeSpace> space, QString folder, uint64_t reserve,
                               std::chrono::milliseconds interval, std::function<void(uint64_t)> low)
    : m_space(std::move(space))
    , m_folder(std::move(folder))
    , m_reserve(reserve)
    , m_interval(interval)
    , m_low(std::move(low))
    , m_thread([this] { run(); }) {}

DiskSpaceWatch::~DiskSpaceWatch() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    m_thread.join();
}

void DiskSpaceWatch::run() {
    pthread_setname_np(pthread_self(), "lumora.space");
    std::unique_lock lock(m_mutex);
    while (!m_stop) {
        if (m_wake.wait_for(lock, m_interval, [this] { return m_stop; }))
            return;
        // The query may stall, so it runs unlocked; m_stop can change meanwhile and is tested
        // again below.
        lock.unlock();
        const std::optional<uint64_t> left = m_space->bytesAvailable(m_folder);
        lock.lock();
        if (left && *left < m_reserve && !m_stop) {
            // Runs with m_mutex held, so it must not destroy the watch.
            m_low(*left);
            return;
        }
    }
}
