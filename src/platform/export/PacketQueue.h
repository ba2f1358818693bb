#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>

// A bounded FIFO of packets between the export's demuxer and one of its workers. `push`
// waits while the queue is full, `pop` while it is empty; `close` lets the consumer drain
// what is left, `abort` wakes everyone and drops it. Packets are owned by the queue while
// they sit in it.
class PacketQueue final {
public:
    using Packet = ffmpeg::PacketPtr;

    explicit PacketQueue(size_t capacity)
        : m_capacity(capacity) {}

    // False when the queue was aborted; the packet is dropped then.
    bool push(Packet packet);
    // Null once the queue is closed and empty, or aborted.
    Packet pop();
    void close();
    void abort();

private:
    const size_t m_capacity;
    std::mutex m_mutex; // guards everything below
    std::condition_variable m_changed;
    std::deque<Packet> m_packets;
    bool m_closed = false;
    bool m_aborted = false;
};
