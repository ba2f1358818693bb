#pragma once

#include "platform/media/SampleBuffer.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

// Equally sized frame buffers for captured pictures. A frame handed out stays in use while any
// payload made from it lives (the recorder, the writer's input queue); then it comes back for
// reuse. Allocating a fresh 8 MB picture for every 1080p frame would cost more in page faults
// than the copy itself. acquire() from one thread; frames come back from any thread.
class FramePool final : public std::enable_shared_from_this<FramePool> {
public:
    // Page-aligned, so that the rows of a picture mapped from a producer's buffer (page-aligned
    // too) and the frame's fall on the same cache-line offsets: a copy between them then never
    // loads a line split in two, which costs a 1080p copy a third more.
    class Frame final {
    public:
        explicit Frame(size_t bytes);
        uint8_t* data() const { return m_bytes.get(); }
        size_t size() const { return m_size; }

    private:
        struct Free {
            void operator()(uint8_t* bytes) const { std::free(bytes); }
        };
        std::unique_ptr<uint8_t, Free> m_bytes;
        size_t m_size;
    };

    // At most `maxFrames` frames of `frameBytes` each exist at once.
    static std::shared_ptr<FramePool> create(size_t frameBytes, int maxFrames);

    // Makes up to `frames` frames now, their pages touched, so that the first pictures of a take
    // are not copied into fresh memory on the real-time thread (a page fault every 4 KB).
    void reserve(int frames);
    // A free frame, or a new one while fewer than maxFrames exist; null when all are in use.
    std::shared_ptr<Frame> acquire();
    // A payload over the whole frame that keeps it in use.
    static std::shared_ptr<const MediaPayload> payloadOf(std::shared_ptr<Frame> frame);

    size_t frameBytes() const { return m_frameBytes; }
    int framesCreated() const;

private:
    FramePool(size_t frameBytes, int maxFrames)
        : m_frameBytes(frameBytes)
        , m_maxFrames(maxFrames) {}
    void giveBack(Frame* frame);

    const size_t m_frameBytes;
    const int m_maxFrames;
    mutable std::mutex m_mutex; // guards m_free and m_created
    std::vector<std::unique_ptr<Frame>> m_free;
    int m_created = 0;
};
