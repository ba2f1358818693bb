/*
 * Lends out System V shared-memory segments that the X server has attached as well, so it can
 * write pictures straight into this process's memory. acquire() reuses a free segment or makes one
 * up to the limit, and the returned pointer's deleter brings it back through giveBack(), or frees
 * it when the pool is gone. close() ends the lending and must come while the connection still
 * exists.
 */
#include "platform/capture/ShmFramePool.h"

#include "platform/capture/X11Connection.h"
#include "platform/capture/XcbReply.h"

#include <xcb/shm.h>
#include <xcb/xcb.h>

#include <sys/ipc.h>
#include <sys/shm.h>

ShmFramePool::Segment::~Segment() {
    if (data)
        shmdt(data);
}

std::shared_ptr<ShmFramePool> ShmFramePool::create(X11Connection& connection, size_t frameBytes, int maxFrames) {
    return std::shared_ptr<ShmFramePool>(new ShmFramePool(connection, frameBytes, maxFrames));
}

ShmFramePool::ShmFramePool(X11Connection& connection, size_t frameBytes, int maxFrames)
    : m_connection(&connection)
    , m_frameBytes(frameBytes)
    , m_maxFrames(maxFrames) {}

std::unique_ptr<ShmFramePool::Segment> ShmFramePool::makeSegment() {
    auto segment = std::make_unique<Segment>();
    segment->size = m_frameBytes;
    segment->shmId = shmget(IPC_PRIVATE, m_frameBytes, IPC_CREAT | 0600);
    if (segment->shmId < 0)
        return nullptr;
    void* address = shmat(segment->shmId, nullptr, 0);
    // shmat() reports failure as -1 cast to a pointer, not as null. The id is removed by hand
    // here, because no mapping exists whose end would free the memory.
    if (address == reinterpret_cast<void*>(-1)) {
        shmctl(segment->shmId, IPC_RMID, nullptr);
        return nullptr;
    }
    segment->data = static_cast<uint8_t*>(address);
    xcb_connection_t* c = m_connection->get();
    segment->xcbSegment = xcb_generate_id(c);
    // Waits for the server's answer, so its attach is settled before the id is marked for removal.
    XcbReply<xcb_generic_error_t> error(
        xcb_request_check(c, xcb_shm_attach_checked(c, segment->xcbSegment, segment->shmId, 0)));
    // Marked for removal now: the memory goes away with the last detach, even after a crash.
    shmctl(segment->shmId, IPC_RMID, nullptr);
    // The connection is asked as well, since a lost one may yield no error object. Returning
    // destroys the segment, which unmaps it.
    if (error || m_connection->hasError())
        return nullptr;
    return segment;
}

std::shared_ptr<ShmFramePool::Segment> ShmFramePool::acquire() {
    std::unique_ptr<Segment> segment;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return nullptr;
        if (!m_free.empty()) {
            segment = std::move(m_free.back());
            m_free.pop_back();
        } else if (m_created >= m_maxFrames) {
            return nullptr;
        } else {
            ++m_created; // reserved; given back below if making it fails
        }
    }
    // Made outside the lock, so the round trip to the server does not block threads giving frames
    // back; the slot reserved above keeps the limit meanwhile.
    if (!segment) {
        segment = makeSegment();
        if (!segment) {
            std::lock_guard lock(m_mutex);
            --m_created;
            return nullptr;
        }
    }
    // Weak, so a frame still held downstream does not keep the pool alive.
    std::weak_ptr<ShmFramePool> pool = weak_from_this();
    return std::shared_ptr<Segment>(segment.release(), [pool](Segment* s) {
        if (auto alive = pool.lock())
            alive->giveBack(s);
        else
            delete s;
    });
}

void ShmFramePool::giveBack(Segment* segment) {
    std::lock_guard lock(m_mutex);
    if (m_closed) {
        --m_created;
        delete segment; // the server detached it when the pool closed or the connection ended
        return;
    }
    m_free.emplace_back(segment);
}

void ShmFramePool::close() {
    std::vector<std::unique_ptr<Segment>> free;
    {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return;
        m_closed = true;
        free.swap(m_free);
        // Segments still lent out stay counted until they return: with 5 made and 3 free, 2
        // remain.
        m_created -= static_cast<int>(free.size());
    }
    if (m_connection && !m_connection->hasError()) {
        // The requests go out unlocked; the local list unmaps the segments when the function
        // returns.
        for (const auto& segment : free)
            xcb_shm_detach(m_connection->get(), segment->xcbSegment);
        m_connection->flush();
    }
    m_connection = nullptr;
}

int ShmFramePool::segmentsCreated() const {
    std::lock_guard lock(m_mutex);
    return m_created;
}
