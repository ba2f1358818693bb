/*
 * Recycles fixed-size frame buffers through shared pointers whose deleter returns the frame to the
 * free list. acquire prefers a free frame and creates one only below the limit, so m_created
 * counts frames both free and in use.
 */
#include "platform/wayland/FramePool.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace {

constexpr size_t kPage = 4096;

} // namespace

// aligned_alloc wants a multiple of the alignment, so 5000 bytes reserve 8192 while m_size stays
// 5000.
FramePool::Frame::Frame(size_t bytes)
    : m_bytes(static_cast<uint8_t*>(std::aligned_alloc(kPage, (bytes + kPage - 1) / kPage * kPage)))
    , m_size(bytes) {
    if (!m_bytes)
        throw std::bad_alloc();
    std::memset(m_bytes.get(), 0, m_size); // every page is in place before a picture is copied in
}

std::shared_ptr<FramePool> FramePool::create(size_t frameBytes, int maxFrames) {
    return std::shared_ptr<FramePool>(new FramePool(frameBytes, maxFrames));
}

void FramePool::reserve(int frames) {
    std::lock_guard lock(m_mutex);
    while (m_created < std::min(frames, m_maxFrames)) {
        auto frame = std::make_unique<Frame>(m_frameBytes);
        m_free.push_back(std::move(frame));
        ++m_created;
    }
}

std::shared_ptr<FramePool::Frame> FramePool::acquire() {
    std::unique_ptr<Frame> frame;
    {
        std::lock_guard lock(m_mutex);
        if (!m_free.empty()) {
            frame = std::move(m_free.back());
            m_free.pop_back();
        } else if (m_created < m_maxFrames) {
            // The slot is claimed under the lock, but the slow allocation happens after it is
            // released.
            ++m_created;
        } else {
            return nullptr;
        }
    }
    if (!frame)
        frame = std::make_unique<Frame>(m_frameBytes);
    // A weak reference lets the pool die while frames are still out; such a frame is then deleted
    // instead of returned.
    std::weak_ptr<FramePool> pool = weak_from_this();
    return std::shared_ptr<Frame>(frame.release(), [pool](Frame* f) {
        if (std::shared_ptr<FramePool> alive = pool.lock())
            alive->giveBack(f);
        else
            delete f;
    });
}

void FramePool::giveBack(Frame* frame) {
    std::lock_guard lock(m_mutex);
    m_free.emplace_back(frame);
}

std::shared_ptr<const MediaPayload> FramePool::payloadOf(std::shared_ptr<Frame> frame) {
    const MediaPayload::Plane plane{frame->data(), frame->size()};
    return std::make_shared<const MediaPayload>(std::vector<MediaPayload::Plane>{plane}, std::move(frame));
}

int FramePool::framesCreated() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}
