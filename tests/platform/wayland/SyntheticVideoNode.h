#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

// A PipeWire video source of our own, standing in for a compositor's screen stream: BGRx
// pictures of a chosen size and row stride, in MemFd or MemPtr buffers, paced by a timer.
// It can offer DMA-BUFs too (or only), as a compositor with a GPU does: they are memfds passed
// as SPA_DATA_DmaBuf under whatever DRM modifier the test names, so a consumer can map them on
// a machine without a GPU, and the DMA-BUF sync ioctls fail on them with ENOTTY.
//
// Every picture says which frame it is: all pixels carry the frame number in B (low byte) and
// G (high byte), and the row number in R, so a consumer that gets the stride or the size wrong
// reads rows of garbage. Padding bytes at the end of each row are 0xEE.
class SyntheticVideoNode final {
public:
    enum class Memory { MemFd, MemPtr };
    enum class Clock { Host, OwnFromZero, None };

    struct Config {
        int width = 640;
        int height = 360;
        int padding = 0;              // bytes after each row's pixels
        bool chunkStrideZero = false; // leave the chunk's stride 0, as packed producers may
        Memory memory = Memory::MemFd;
        Clock clock = Clock::Host;
        int framesPerSecond = 60;
        bool still = false;       // connect and stream, but never send a picture
        bool numbered = true;     // the header's seq is the frame number; false leaves it 0
        int chunkOffset = 0;      // bytes before the picture in each buffer, given as the chunk's offset
        bool sharedMemory = true; // offer a format for `memory` buffers
        struct DmaBufOffer {
            uint64_t modifier = 0; // DRM format modifier; 0 is linear
            // Real producers mark the modifier mandatory, so that a consumer's format without
            // one does not match; false plays one that forgets.
            bool mandatory = true;
            // false: the fd passed is one mmap refuses, as an exporter may for its buffers
            bool mappable = true;
        };
        // Offered before shared memory, as compositors prefer DMA-BUFs.
        std::optional<DmaBufOffer> dmaBuf;
    };

    struct Sent {
        uint32_t index;
        int64_t pts;      // what the header said (host clock for Clock::Host)
        int64_t hostTime; // when it was sent, on the host clock
    };

    explicit SyntheticVideoNode(Config config);
    ~SyntheticVideoNode();

    // The node id a consumer targets, once the node is registered; 0 until then.
    uint32_t nodeID() const;
    int framesSent() const;
    // Ticks of the node's timer that found every buffer queued to, or held by, the consumer.
    int ticksWithoutBuffer() const;
    // Waits until a tick of the node's timer leaves `condition(framesSent, ticksWithoutBuffer)`
    // true; false if none did by the deadline.
    bool waitForTick(const std::function<bool(int sent, int withoutBuffer)>& condition,
                     std::chrono::milliseconds deadline);
    std::vector<Sent> sent() const;
    // Whether the buffers of the negotiated format are DMA-BUFs; false until buffers exist.
    bool sendsDmaBuf() const;

    // Renegotiates to a new picture size; pictures keep flowing.
    void resize(int width, int height);
    // Destroys the stream: the node goes away under a consumer.
    void destroy();

    struct Impl;

private:
    std::unique_ptr<Impl> m_impl;
};

// Reading back what SyntheticVideoNode wrote into a packed BGRA frame.
namespace SyntheticPicture {
inline uint32_t frameIndex(const uint8_t* pixel) {
    return pixel[0] | (uint32_t(pixel[1]) << 8);
}
inline uint8_t rowMark(const uint8_t* pixel) {
    return pixel[2];
}
} // namespace SyntheticPicture
