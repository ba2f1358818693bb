#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

class X11Connection;

// Shared-memory frames the X server reads composed pictures into. A frame handed out stays the
// caller's (and whoever holds its payload: the recorder, the writer's input queue) until the last
// reference goes; then it comes back for reuse, or is unmapped once the pool has closed.
// acquire() and close() run on the thread that owns the connection; releases come from any thread.
class ShmFramePool final : public std::enable_shared_from_this<ShmFramePool> {
public:
    struct Segment {
        int shmId = -1;
        uint8_t* data = nullptr;
        size_t size = 0;
        uint32_t xcbSegment = 0;
        ~Segment();
    };

    // At most `maxFrames` segments of `frameBytes` each exist at once.
    static std::shared_ptr<ShmFramePool> create(X11Connection& connection, size_t frameBytes, int maxFrames);

    // A free segment, or a new one while fewer than maxFrames exist; nullptr when all are in
    // use or shared memory could not be set up.
    std::shared_ptr<Segment> acquire();
    // Detaches the free segments from the server; the pool hands out nothing after this.
    void close();

    int segmentsCreated() const;

private:
    ShmFramePool(X11Connection& connection, size_t frameBytes, int maxFrames);
    std::unique_ptr<Segment> makeSegment();
    void giveBack(Segment* segment);

    X11Connection* m_connection; // null once closed; only touched on the owning thread
    const size_t m_frameBytes;
    const int m_maxFrames;
    mutable std::mutex m_mutex; // guards m_free, m_created, m_closed
    std::vector<std::unique_ptr<Segment>> m_free;
    int m_created = 0;
    bool m_closed = false;
};
