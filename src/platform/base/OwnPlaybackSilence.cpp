/*
 * Counts live requests under a mutex and publishes "at least one" as an atomic flag. Each request
 * shares ownership of the counter, so the counter outlives it.
 */
#include "platform/base/OwnPlaybackSilence.h"

OwnPlaybackSilence::Request& OwnPlaybackSilence::Request::operator=(Request&& other) noexcept {
    if (this != &other) {
        release();
        m_silence = std::move(other.m_silence);
    }
    return *this;
}

void OwnPlaybackSilence::Request::release() {
    // Moving the pointer out empties the member, so a second release gives nothing back twice.
    if (auto silence = std::move(m_silence))
        silence->releaseOne();
}

OwnPlaybackSilence::Request OwnPlaybackSilence::request() {
    std::lock_guard lock(m_mutex);
    if (m_requests++ == 0) {
        // Set before the listeners run, so that sound fed after they drop their buffers already
        // sees the silence.
        m_active.store(true, std::memory_order_release);
        for (const auto& [id, onStart] : m_listeners)
            onStart();
    }
    return Request(shared_from_this());
}

void OwnPlaybackSilence::releaseOne() {
    std::lock_guard lock(m_mutex);
    if (--m_requests == 0)
        m_active.store(false, std::memory_order_release);
}

int OwnPlaybackSilence::addListener(std::function<void()> onStart) {
    std::lock_guard lock(m_mutex);
    const int id = m_nextListener++;
    m_listeners.emplace(id, std::move(onStart));
    return id;
}

void OwnPlaybackSilence::removeListener(int id) {
    std::lock_guard lock(m_mutex);
    m_listeners.erase(id);
}
