#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Writes a file's bytes on a thread of its own and flushes them to the disk about once per
// interval. The encoding threads that produce a take must never wait for the disk: a flush to
// the disk commits the file system's journal, and a write that allocates blocks meanwhile waits
// for it, a tenth of a second or more on a busy disk, long enough to drop frames.
class DiskWriter final {
public:
    DiskWriter(int fd, std::chrono::milliseconds syncInterval);
    ~DiskWriter();

    DiskWriter(const DiskWriter&) = delete;
    DiskWriter& operator=(const DiskWriter&) = delete;

    // Queues the bytes for `offset`; returns the errno of an earlier failed write, else 0. Waits
    // only when the disk is so far behind that the queue is full.
    int write(uint64_t offset, const uint8_t* data, size_t size);
    // Writes everything queued, flushes it to the disk and stops the thread; the first errno or 0.
    int close();

    // What may wait in memory for a disk that has stalled: half a minute of a 1080p60 take.
    static constexpr size_t kQueueLimit = 64 * 1024 * 1024;

private:
    struct Chunk {
        uint64_t offset = 0;
        std::vector<uint8_t> bytes;
    };

    void run();

    const int m_fd;
    const std::chrono::milliseconds m_syncInterval;

    std::mutex m_mutex;                // guards the fields below
    std::condition_variable m_wake;    // the thread: work or stop
    std::condition_variable m_drained; // writers waiting for room
    std::deque<Chunk> m_queue;
    size_t m_queuedBytes = 0;
    int m_error = 0;
    bool m_stop = false;
    std::thread m_thread; // last: started once everything above exists
};
