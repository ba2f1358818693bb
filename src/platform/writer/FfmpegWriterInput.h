#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/base/Error.h"
#include "platform/writer/WriterState.h"

#include <QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class MovieMuxer;

// A writer input with a bounded queue and an encoding thread of its own. The caller's thread
// only queues samples (never waits for the encoder); the encoding thread takes them in order,
// encodes them and hands the packets to the muxer.
class FfmpegWriterInput : public WriterInput {
public:
    // The part of the file's timeline an input needs: where it starts and, once known, ends.
    struct Timeline {
        MediaTime start = MediaTime::invalid();
        MediaTime end = MediaTime::invalid();
    };

    ~FfmpegWriterInput() override;

    MediaType mediaType() const final { return m_mediaType; }
    void setExpectsMediaDataInRealTime(bool realTime) final { m_realTime = realTime; }
    bool isReadyForMoreMediaData() const final;
    bool append(const SampleBufferRef& sample) final;
    void markAsFinished() final;

    // The writer that made this input.
    const void* owner() const { return m_owner; }
    // Why the writer can't take this input, or nothing when it can.
    virtual std::optional<QString> unsupportedReason() const = 0;
    // Opens the encoder and adds this input's track to the muxer.
    [[nodiscard]] virtual std::optional<Error> open(const std::shared_ptr<MovieMuxer>& muxer) = 0;

    // Starts the encoding thread; after `open` succeeded.
    void startEncoding();
    void setSessionStart(MediaTime start);
    void setSessionEnd(MediaTime end);
    // Encodes whatever is queued, flushes the encoder, and joins the thread.
    void finishAndJoin();
    // Drops whatever is queued and joins the thread at once.
    void cancelAndJoin();
    // Drops whatever is queued, but flushes what the encoder already holds, and joins the thread:
    // for a process that is ending, bounded by one encoder flush.
    void drainAndJoin();

protected:
    FfmpegWriterInput(MediaType type, int64_t queueLimit, std::shared_ptr<WriterState> state,
                      const void* owner);

    // Whether append may take this sample; called on the caller's thread under the queue lock,
    // so an implementation may keep caller-side state.
    virtual bool admits(const SampleBuffer& sample) = 0;
    // The sample's share of the queue limit; called before `admits`, so for any sample.
    virtual int64_t queueCost(const SampleBuffer& sample) const = 0;
    // On the encoding thread.
    virtual void encode(const SampleBuffer& sample, const Timeline& timeline) = 0;
    virtual void flush(const Timeline& timeline) = 0;

    void fail(const Error& error) { m_state->fail(error); }
    bool writing() const { return m_state->isWriting(); }

private:
    struct Queued {
        SampleBufferRef sample;
        int64_t cost = 0;
    };

    void run();

    const MediaType m_mediaType;
    // The queue's capacity in `queueCost` units; a real-time caller drops samples that would
    // take it beyond (except into an empty queue).
    const int64_t m_queueLimit;
    const std::shared_ptr<WriterState> m_state;
    const void* const m_owner;
    std::atomic<bool> m_realTime{false};

    mutable std::mutex m_mutex; // guards the fields below and the caller-side state of `admits`
    std::condition_variable m_wake;
    std::deque<Queued> m_queue;
    int64_t m_queuedCost = 0;
    Timeline m_timeline;
    bool m_running = false;
    bool m_finished = false;
    bool m_cancelled = false;

    std::mutex m_joinMutex; // serialises joining m_thread (finish and cancel may race)
    std::thread m_thread;
};
