#pragma once

#include "platform/base/Error.h"
#include "platform/media/SampleBuffer.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// A PipeWire video node consumed on PipeWire's own thread loop: raw BGRx/BGRA pictures in
// shared memory (MemFd, MemPtr) or, from a producer that offers nothing else, linear DMA-BUFs,
// copied (and scaled) out into frames of a fixed size while the buffer is held, so the producer
// gets its buffer back at once. The size the producer sends may change mid-stream; the frames
// keep theirs.
//
// Threads: open() and stop() from one control thread; every Sink call on the PipeWire thread,
// which is the real-time path (no QObjects, no waiting there). After stop() returns nothing
// more is called.
class PipeWireVideoStream final {
public:
    struct Config {
        int remoteFd = -1;            // a PipeWire remote (the portal's), taken over; -1: the default daemon
        uint32_t nodeID = 0xffffffff; // the node to consume; PW_ID_ANY lets the session manager choose
        int outputWidth = 0;          // every frame's size in pixels; required
        int outputHeight = 0;
        int frameRate = 60;                  // asked of the producer as its highest rate
        bool drawCursorFromMetadata = false; // the producer sends the pointer beside the picture
        bool allowDmaBuf = true; // linear DMA-BUFs when shared memory is not offered; others are refused
        int poolFrames = 12;     // frames alive at once (in flight and held downstream)
        // Without a first picture by then a black frame is delivered, so that a take of a still
        // screen (producers send only on damage, some nothing at all at first) still starts.
        std::chrono::milliseconds firstFrameGrace{1000};
        std::chrono::milliseconds startTimeout{5000}; // until the stream streams, or open() fails
    };

    struct Frame {
        std::shared_ptr<const MediaPayload> payload;
        VideoFormat format;
        int64_t ptsNanoseconds = 0; // host clock
        bool placeholder = false;   // the black frame sent when no picture came in time
    };

    class Sink {
    public:
        virtual ~Sink() = default;
        // Whether a frame would be taken now; false skips the copy of this one.
        virtual bool pipeWireWantsFrame() = 0;
        virtual void pipeWireFrame(const Frame& frame) = 0;
        // A wanted picture was lost: every frame of the pool was still held downstream, this
        // thread woke up too late for it and read a newer one instead, or it never reached us
        // (the producer's numbering skipped it).
        virtual void pipeWireFrameLost() = 0;
        // Once, when the stream ended by itself (node gone, daemon gone, stream error).
        virtual void pipeWireEnded(const Error& error) = 0;
    };

    struct Statistics {
        int64_t buffers = 0;           // buffers with a picture, superseded ones included
        int64_t framesDelivered = 0;   // pictures handed to the sink (placeholder included)
        int64_t framesDropped = 0;     // pictures the sink did not want, or no free frame
        int64_t supersededBuffers = 0; // pictures given back unread: a newer one was queued behind
        // Pictures the producer numbered that never reached our queue (gaps in the headers' seq)
        int64_t lostUpstream = 0;
        int64_t cursorOnlyBuffers = 0;
        int64_t corruptBuffers = 0; // flagged corrupt, not fitting their mapping, or refused to the CPU
        int64_t copyNanosecondsTotal = 0;
        int64_t copyNanosecondsMax = 0;
        int64_t formatChanges = 0;
        int sourceWidth = 0;
        int sourceHeight = 0;
        int64_t firstFrameNanoseconds = -1; // from open() to the first picture; -1: none yet
        bool placeholderSent = false;
        bool dmaBuf = false;
    };

    ~PipeWireVideoStream();
    PipeWireVideoStream(const PipeWireVideoStream&) = delete;
    PipeWireVideoStream& operator=(const PipeWireVideoStream&) = delete;

    // Connects and waits until the stream streams. The sink must outlive stop().
    static Result<std::unique_ptr<PipeWireVideoStream>> open(const Config& config, Sink* sink);

    // Whether the session's PipeWire daemon takes a connection now; a connection is made and
    // dropped at once (a local socket: milliseconds). The desktop's screen cast needs it, and
    // without it the portal's Start never answers.
    static std::optional<Error> checkDaemon();

    // Returns once no sink call runs or will run; safe to call twice.
    void stop();

    Statistics statistics() const;

    struct Impl;

private:
    explicit PipeWireVideoStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
