#include "platform/writer/DiskWriter.h"

#include <pthread.h>
#include <unistd.h>

#include <cerrno>

DiskWriter::DiskWriter(int fd, std::chrono::milliseconds syncInterval)
    : m_fd(fd)
    , m_syncInterval(syncInterval)
    , m_thread([this] { run(); }) {}

DiskWriter::~DiskWriter() {
    close();
}

int DiskWriter::write(uint64_t offset, const uint8_t* data, size_t size) {
    std::unique_lock lock(m_mutex);
    // The limit is tested before the chunk is added, so the last chunk let in may overshoot it.
    m_drained.wait(lock, [this] { return m_queuedBytes < kQueueLimit || m_error != 0 || m_stop; });
    if (m_error != 0 || m_stop)
        return m_error != 0 ? m_error : EBADF;
    m_queue.push_back(Chunk{offset, std::vector<uint8_t>(data, data + size)});
    m_queuedBytes += size;
    m_wake.notify_one();
    return 0;
}

int DiskWriter::close() {
    {
        std::lock_guard lock(m_mutex);
        m_stop = true;
    }
    m_wake.notify_one();
    if (m_thread.joinable())
        m_thread.join();
    std::lock_guard lock(m_mutex);
    return m_error;
}

void DiskWriter::run() {
    pthread_setname_np(pthread_self(), "lumora.disk");
    auto nextSync = std::chrono::steady_clock::now() + m_syncInterval;
    bool unsynced = false;
    std::unique_lock lock(m_mutex);
    for (;;) {
        m_wake.wait_until(lock, nextSync, [this] { return m_stop || !m_queue.empty(); });
        while (!m_queue.empty()) {
            Chunk chunk = std::move(m_queue.front());
            m_queue.pop_front();
            // Once a write failed (a full disk), a later one that fits would land after a gap of
            // zeros that the file's boxes claim as samples: the file stays what reached it in order.
            const bool failed = m_error != 0;
            lock.unlock();
            int error = 0;
            for (size_t done = 0; !failed && done < chunk.bytes.size() && error == 0;) {
                const ssize_t put = ::pwrite(m_fd, chunk.bytes.data() + done, chunk.bytes.size() - done,
                                             off_t(chunk.offset + done));
                if (put >= 0)
                    done += size_t(put);
                else if (errno != EINTR)
                    error = errno;
            }
            lock.lock();
            m_queuedBytes -= chunk.bytes.size();
            if (error != 0 && m_error == 0)
                m_error = error;
            unsynced = true;
            m_drained.notify_all();
        }
        const bool stopping = m_stop;
        if (unsynced && (stopping || std::chrono::steady_clock::now() >= nextSync)) {
            lock.unlock();
            const int error = ::fdatasync(m_fd) == 0 ? 0 : errno;
            lock.lock();
            if (error != 0 && error != EINVAL && m_error == 0)
                m_error = error;
            unsynced = false;
        }
        if (std::chrono::steady_clock::now() >= nextSync)
            nextSync = std::chrono::steady_clock::now() + m_syncInterval;
        if (stopping && m_queue.empty())
            return;
    }
}
