#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"
#include "capture/api/StreamDelivery.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ShmFramePool;
class X11Compositor;
class X11Connection;

// A display captured on a thread of its own with an X connection of its own: frames paced on
// the host clock, composed server-side, handed to the outputs' queues; audio sources forwarded.
class X11CaptureStream final : public CaptureStream {
public:
    struct Statistics {
        int64_t completeFrames = 0;     // delivered after a change
        int64_t idleFrames = 0;         // delivered with nothing changed
        int64_t droppedFrames = 0;      // not delivered: the outputs' queues or the frame pool were full
        int64_t composeNanoseconds = 0; // spent composing and reading back, all complete frames
        int poolSegments = 0;
    };

    X11CaptureStream(QString displayName, ContentFilter filter, StreamConfiguration config,
                     StreamDelegate* delegate, std::shared_ptr<AudioSourceFactory> audioSources);
    ~X11CaptureStream() override;

    std::optional<Error> addStreamOutput(StreamOutput* output, StreamOutputType type,
                                         SerialQueue* queue) override;
    std::optional<Error> startCapture() override;
    std::optional<Error> stopCapture() override;
    TrackDrops droppedSamples() const override;

    Statistics statistics() const;

private:
    enum class State { Idle, Running, Stopped };
    enum class Go { Waiting, Run, Abort };

    void run();
    std::optional<Error> captureLoop(X11Compositor& compositor, ShmFramePool& pool,
                                     X11Connection& connection);
    void tick(X11Compositor& compositor, ShmFramePool& pool);
    void deliverFrame(const std::shared_ptr<const MediaPayload>& payload, int64_t ptsNanoseconds,
                      bool complete);
    void endBySelf(const Error& error);
    void wake();
    int64_t frameIntervalNanoseconds() const;

    const QString m_displayName;
    const ContentFilter m_filter;
    const StreamConfiguration m_config;
    StreamDelegate* const m_delegate;
    const std::shared_ptr<AudioSourceFactory> m_audioFactory;
    StreamDelivery m_delivery;

    std::mutex m_controlMutex; // serialises start and stop; guards m_state and adding outputs
    State m_state = State::Idle;

    std::thread m_thread;
    int m_wakeFd = -1; // eventfd: stop request or an audio error for the capture thread

    // Hand-over between startCapture and the capture thread.
    std::mutex m_startMutex; // guards the three below
    std::condition_variable m_startChanged;
    std::optional<std::optional<Error>> m_setupResult;
    Go m_go = Go::Waiting;

    std::atomic<bool> m_stopRequested{false};
    std::mutex m_audioErrorMutex; // guards m_audioError
    std::optional<Error> m_audioError;

    std::atomic<int64_t> m_completeFrames{0};
    std::atomic<int64_t> m_idleFrames{0};
    std::atomic<int64_t> m_composeNanoseconds{0};
    std::atomic<int> m_poolSegments{0};

    // Capture thread only.
    VideoFormat m_format;
    std::shared_ptr<const MediaPayload> m_lastPayload;
    bool m_pendingComplete = true;
};
