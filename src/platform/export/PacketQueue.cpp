/*
 * Passes packets between threads under one mutex and one condition variable that both sides wait
 * on. Each state change wakes all waiters, which recheck their own condition; waking just one
 * could pick a thread that still cannot go on.
 */
#include "platform/export/PacketQueue.h"

bool PacketQueue::push(Packet packet) {
    std::unique_lock lock(m_mutex);
    // Abort is part of the condition, or a producer blocked on a full queue could not be stopped.
    m_changed.wait(lock, [&] { return m_aborted || m_packets.size() < m_capacity; });
    if (m_aborted)
        return false;
    m_packets.push_back(std::move(packet));
    m_changed.notify_all();
    return true;
}

PacketQueue::Packet PacketQueue::pop() {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return m_aborted || m_closed || !m_packets.empty(); });
    if (m_aborted || m_packets.empty())
        return nullptr;
    Packet packet = std::move(m_packets.front());
    m_packets.pop_front();
    m_changed.notify_all();
    return packet;
}

void PacketQueue::close() {
    std::lock_guard lock(m_mutex);
    m_closed = true;
    m_changed.notify_all();
}

void PacketQueue::abort() {
    std::lock_guard lock(m_mutex);
    m_aborted = true;
    m_packets.clear();
    m_changed.notify_all();
}
