/*
 * Gathers the buffers and errors an audio source delivers on its own thread, while the test thread
 * polls totals and takes copies. One mutex guards all the state. Both handlers capture this, so
 * the collector must outlive the source's last call.
 */
#pragma once

#include "capture/api/AudioSource.h"
#include "platform/media/HostClock.h"

#include <mutex>
#include <vector>

struct Received {
    SampleBufferRef buffer;
    int64_t receivedNs = 0;
};

// What a source handed over, from its own thread.
class Collector final {
public:
    AudioSource::BufferHandler bufferHandler() {
        return [this](const SampleBufferRef& b) {
            // Read before taking the lock, so waiting for a reader that is copying the list
            // doesn't count as delivery delay.
            const int64_t now = HostClock::nowNanoseconds();
            std::lock_guard lock(m_mutex);
            if (!m_errors.empty())
                ++m_buffersAfterError;
            m_buffers.push_back({b, now});
            m_frames += b->numSamples();
        };
    }
    AudioSource::ErrorHandler errorHandler() {
        return [this](const Error& e) {
            std::lock_guard lock(m_mutex);
            m_errors.push_back(e);
        };
    }
    int64_t frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }
    // Copied under the lock, because the source's thread may still be appending.
    std::vector<Received> buffers() const {
        std::lock_guard lock(m_mutex);
        return m_buffers;
    }
    std::vector<Error> errors() const {
        std::lock_guard lock(m_mutex);
        return m_errors;
    }
    int buffersAfterError() const {
        std::lock_guard lock(m_mutex);
        return m_buffersAfterError;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<Received> m_buffers;
    std::vector<Error> m_errors;
    int64_t m_frames = 0;
    int m_buffersAfterError = 0;
};
