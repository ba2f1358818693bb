#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"
#include "capture/api/StreamDelivery.h"
#include "platform/wayland/PipeWireVideoStream.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class ConsentedSessions;
class RestoreTokens;
class ScreenCastClient;

// One monitor shared through the ScreenCast portal and read from PipeWire; the audio sources
// of the sound server forwarded beside it.
//
// startCapture() takes the session the user allowed just before (see ConsentedSessions), or
// runs the portal (with the display's restore token, so normally without a dialog), matches the shared
// monitor to a display and keeps the new token under it, then opens the PipeWire stream. Frames arrive on
// PipeWire's thread and go to the outputs' queues at once; at most queueDepth wait there, newer ones are
// dropped before they are copied.
//
// The take's first frame is stamped at the moment capture started, whenever it arrives (a
// compositor sends its first picture only after a while, or on a still screen not at all, when
// the stream sends a black one after a grace period), and audio is held back until that frame
// is out: the recorder starts its timeline at the first frame and drops audio before it, so
// otherwise a still screen would cost the take its first words.
//
// Ends by itself (the delegate is told, once) when the portal closes the session (the user
// stopped sharing from the desktop), the PipeWire stream fails or its daemon goes away, or an
// audio source ends.
class WaylandCaptureStream final : public CaptureStream, private PipeWireVideoStream::Sink {
public:
    struct Parts {
        std::shared_ptr<ScreenCastClient> portal;
        std::shared_ptr<RestoreTokens> tokens;
        std::function<std::vector<CaptureDisplay>()> displays;
        std::shared_ptr<AudioSourceFactory> audio; // may be null: no audio outputs then
        std::chrono::milliseconds firstFrameGrace{1000};
        std::shared_ptr<ConsentedSessions> consented; // may be null
        // Why the screen cast cannot work now (PipeWire is gone), asked before the portal is;
        // empty: not asked.
        std::function<std::optional<Error>()> checkDaemon;
        bool placesAreReal = true; // whether the portal reports where the shared monitor is
    };

    struct Statistics {
        PipeWireVideoStream::Statistics video;
        std::optional<uint32_t> sharedDisplay; // the display the portal shared, when matched
        std::optional<CursorMode> cursorMode;
        int64_t portalNanoseconds = 0; // from the start of the portal requests to a PipeWire remote
    };

    WaylandCaptureStream(Parts parts, ContentFilter filter, StreamConfiguration config,
                         StreamDelegate* delegate);
    ~WaylandCaptureStream() override;

    std::optional<Error> addStreamOutput(StreamOutput* output, StreamOutputType type,
                                         SerialQueue* queue) override;
    std::optional<Error> startCapture() override;
    std::optional<Error> stopCapture() override;
    // Video: pictures not copied because the outputs' queues were full; audio: buffers held for
    // the first frame beyond what the hold keeps.
    TrackDrops droppedSamples() const override;
    bool showsOwnWindows() const override { return true; } // the portal leaves nothing out

    Statistics statistics() const;

private:
    enum class State { Idle, Running, Stopped };

    // PipeWireVideoStream::Sink, on PipeWire's thread.
    bool pipeWireWantsFrame() override;
    void pipeWireFrame(const PipeWireVideoStream::Frame& frame) override;
    void pipeWireFrameLost() override;
    void pipeWireEnded(const Error& error) override;

    std::optional<Error> openPortal(ScreenCastGrant& grant, int& remoteFd);
    std::optional<Error> refuseOtherMonitor(ScreenCastGrant grant, uint32_t shared);
    void forwardAudio(const SampleBufferRef& sample, StreamOutputType type);
    void endBySelf(const Error& error);
    void teardown();

    const Parts m_parts;
    const ContentFilter m_filter;
    const StreamConfiguration m_config;
    StreamDelegate* const m_delegate;
    StreamDelivery m_delivery;

    // Serialises start and stop; guards adding outputs and the members up to m_session.
    std::mutex m_controlMutex;
    State m_state = State::Idle;
    std::unique_ptr<PipeWireVideoStream> m_video;
    QString m_session;

    std::atomic<bool> m_stopRequested{false};
    std::atomic<bool> m_ended{false};
    int64_t m_captureStart = 0; // host clock; set before the video can deliver

    // Audio waits here until the first frame is out; frames and audio are queued under it so
    // that the held audio follows the first frame in order.
    std::mutex m_holdMutex; // guards the three below
    bool m_firstFrameOut = false;
    std::deque<std::pair<SampleBufferRef, StreamOutputType>> m_heldAudio;

    mutable std::mutex m_statsMutex; // guards m_stats
    Statistics m_stats;
};
