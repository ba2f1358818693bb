#pragma once

#include "capture/api/AudioSource.h"
#include "capture/api/CaptureService.h"
#include "capture/api/DropCounts.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

class SerialQueue;

// What every CaptureStream does with its outputs: keeps them by type, runs one audio source per
// kind of audio they take, hands each sample to every output of its type as a block on that
// output's queue, bounds the screen frames waiting there, counts per track the samples it could
// not hand over, and at stop lets what is queued arrive before nothing more does.
//
// Threads: addOutput(), start() and startAudio() from the stream's control thread before capture
// runs; the deliveries, drops and room checks from any capture thread after start(); stop() and
// stopAudio() from the control thread (or a capture thread ending the stream). Queued blocks may
// run after the delivery is gone: they share only a small state with it.
class StreamDelivery final {
public:
    // Where an audio source's buffers go first, on the source's thread; a stream that holds audio
    // back hands them to deliverAudio() itself. Null: straight to deliverAudio().
    using AudioRoute = std::function<void(const SampleBufferRef&, StreamOutputType)>;

    // At most `screenQueueDepth` screen frames wait on the outputs' queues; audio is never held
    // back. Without `audio` audio outputs are refused; it must outlive the delivery.
    StreamDelivery(CaptureStream& stream, int screenQueueDepth, AudioSourceFactory* audio);
    ~StreamDelivery();

    StreamDelivery(const StreamDelivery&) = delete;
    StreamDelivery& operator=(const StreamDelivery&) = delete;

    std::optional<Error> addOutput(StreamOutput* output, StreamOutputType type, SerialQueue* queue);
    bool has(StreamOutputType type) const;
    // No outputs are added from here on; samples are delivered.
    void start();

    // Whether a screen frame would reach the outputs now; false counts it dropped, so a caller
    // asks before spending work on a frame.
    bool takeScreenFrame();
    void deliverScreen(const SampleBufferRef& sample);
    // Starts one source per kind of audio an output takes, however many take it, and opens the
    // audio once all run. `onError` runs (on a source's thread, at most once per source) when a
    // source ends by itself. On failure the sources started are stopped again.
    std::optional<Error> startAudio(const StreamConfiguration& config, AudioRoute route,
                                    AudioSource::ErrorHandler onError);
    // Forwarded while the audio is open, else ignored.
    void deliverAudio(const SampleBufferRef& sample, StreamOutputType type);
    bool audioOpen() const { return m_audioOpen; }
    // No more audio is forwarded; the sources keep running (safe from a source's own handler).
    void closeAudio() { m_audioOpen = false; }
    // Closes the audio and returns once no source's handler runs any more. Not from a handler.
    void stopAudio();
    // A sample of this track the stream lost before it could offer it (no free frame, a full
    // hold).
    void countDropped(StreamOutputType type);

    // Stops the audio, then returns once everything queued so far reached its output (blocks
    // queued on the caller's own queue excepted: those are skipped); nothing reaches an output
    // after that. Safe twice.
    void stop();

    // Since start; final once stop() returned.
    TrackDrops dropped() const;
    int screenFramesInFlight() const;

private:
    struct Output {
        StreamOutput* output;
        StreamOutputType type;
        SerialQueue* queue;
    };
    // Shared with the queued blocks.
    struct Shared {
        CaptureStream* stream = nullptr;
        std::atomic<bool> open{true};       // false once stopped: queued blocks reach no output
        std::atomic<int> framesInFlight{0}; // screen blocks queued, not yet run
    };

    std::optional<Error> startAudioSource(StreamOutputType type, const StreamConfiguration& config,
                                          const AudioRoute& route, const AudioSource::ErrorHandler& onError);

    const std::shared_ptr<Shared> m_shared;
    const int m_screenQueueDepth;
    AudioSourceFactory* const m_audio;
    std::mutex m_sourcesMutex; // guards m_sources
    std::vector<std::unique_ptr<AudioSource>> m_sources;
    std::vector<Output> m_outputs; // fixed once started
    std::atomic<bool> m_started{false};
    std::atomic<bool> m_audioOpen{false};
    std::atomic<int64_t> m_droppedVideo{0};
    std::atomic<int64_t> m_droppedMicrophone{0};
    std::atomic<int64_t> m_droppedSystemAudio{0};
};
