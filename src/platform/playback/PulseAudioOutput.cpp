#include "platform/playback/PulseAudioOutput.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {
constexpr int kLatencyMs = 100;

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* loop) const {
        pa_threaded_mainloop_stop(loop);
        pa_threaded_mainloop_free(loop);
    }
};
struct ContextDeleter {
    void operator()(pa_context* context) const {
        pa_context_disconnect(context);
        pa_context_unref(context);
    }
};
struct OperationDeleter {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct StreamDeleter {
    void operator()(pa_stream* stream) const {
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
    }
};

// Locks the threaded main loop for the scope.
class LoopLock final {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : m_loop(loop) { pa_threaded_mainloop_lock(m_loop); }
    ~LoopLock() { pa_threaded_mainloop_unlock(m_loop); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* m_loop;
};
} // namespace

// The server connection; its fields are touched on PulseAudio's thread (callbacks) and, with the
// loop locked, on the caller's.
struct PulseAudioOutput::Connection {
    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> loop;
    std::unique_ptr<pa_context, ContextDeleter> context;
    std::unique_ptr<pa_stream, StreamDeleter> stream;
    Pull pull;
    std::shared_ptr<OwnPlaybackSilence> silence;
    std::vector<float> scratch;

    static void contextChanged(pa_context*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop.get(), 0);
    }
    static void streamChanged(pa_stream*, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop.get(), 0);
    }
    static void writable(pa_stream* stream, size_t bytes, void* self) {
        static_cast<Connection*>(self)->feed(stream, bytes);
    }

    void feed(pa_stream* s, size_t bytes) {
        const size_t frameBytes = sizeof(float) * kChannels;
        size_t frames = bytes / frameBytes;
        if (frames == 0)
            return;
        scratch.assign(frames * kChannels, 0.0f); // what playback cannot give is silence
        if (pull)
            pull(scratch.data(), int64_t(frames));
        if (silence && silence->active())
            std::fill(scratch.begin(), scratch.end(), 0.0f); // pulled all the same: it stays in step
        pa_stream_write(s, scratch.data(), frames * frameBytes, nullptr, 0, PA_SEEK_RELATIVE);
    }

    // Connects a new stream (loop locked); it starts playing at once.
    bool connectStream() {
        pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, uint32_t(kSampleRate), uint8_t(kChannels)};
        stream.reset(pa_stream_new(context.get(), "Recording", &spec, nullptr));
        if (!stream)
            return false;
        pa_stream_set_state_callback(stream.get(), &Connection::streamChanged, this);
        pa_stream_set_write_callback(stream.get(), &Connection::writable, this);
        pa_buffer_attr attributes;
        std::memset(&attributes, 0xff, sizeof attributes); // the server's choice for the rest
        attributes.tlength = uint32_t(pa_usec_to_bytes(kLatencyMs * PA_USEC_PER_MSEC, &spec));
        auto flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_AUTO_TIMING_UPDATE |
                                       PA_STREAM_INTERPOLATE_TIMING);
        bool ok = pa_stream_connect_playback(stream.get(), nullptr, &attributes, flags, nullptr, nullptr) == 0;
        while (ok) {
            pa_stream_state_t state = pa_stream_get_state(stream.get());
            if (state == PA_STREAM_READY)
                return true;
            if (!PA_STREAM_IS_GOOD(state))
                ok = false;
            else
                pa_threaded_mainloop_wait(loop.get());
        }
        disconnectStream();
        return false;
    }

    static void operationDone(pa_stream*, int, void* self) {
        pa_threaded_mainloop_signal(static_cast<Connection*>(self)->loop.get(), 0);
    }

    // The server drops what it was given and not yet played; it asks again and gets silence.
    // Waits until the server has done it, so a recording that starts next hears none of it.
    void dropBuffered() {
        LoopLock lock(loop.get());
        if (!stream || pa_stream_get_state(stream.get()) != PA_STREAM_READY)
            return;
        std::unique_ptr<pa_operation, OperationDeleter> op(
            pa_stream_flush(stream.get(), &Connection::operationDone, this));
        while (op && pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING)
            pa_threaded_mainloop_wait(loop.get());
    }

    void disconnectStream() {
        if (!stream)
            return;
        pa_stream_set_write_callback(stream.get(), nullptr, nullptr);
        pa_stream_set_state_callback(stream.get(), nullptr, nullptr);
        stream.reset();
    }
};

PulseAudioOutput::PulseAudioOutput(std::shared_ptr<OwnPlaybackSilence> ownPlayback)
    : m_ownPlayback(std::move(ownPlayback)) {}

PulseAudioOutput::~PulseAudioOutput() { stop(); }

bool PulseAudioOutput::start(Pull pull) {
    stop();
    auto c = std::make_unique<Connection>();
    c->pull = std::move(pull);
    c->silence = m_ownPlayback;
    c->loop.reset(pa_threaded_mainloop_new());
    if (!c->loop)
        return false;
    c->context.reset(pa_context_new(pa_threaded_mainloop_get_api(c->loop.get()), "Lumora playback"));
    if (!c->context)
        return false;
    pa_context_set_state_callback(c->context.get(), &Connection::contextChanged, c.get());
    if (pa_context_connect(c->context.get(), nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
        return false;
    if (pa_threaded_mainloop_start(c->loop.get()) < 0)
        return false;

    bool ready = false;
    {
        LoopLock lock(c->loop.get());
        for (;;) {
            pa_context_state_t state = pa_context_get_state(c->context.get());
            if (state == PA_CONTEXT_READY) {
                ready = true;
                break;
            }
            if (!PA_CONTEXT_IS_GOOD(state))
                break;
            pa_threaded_mainloop_wait(c->loop.get());
        }
        if (!ready) {
            c->stream.reset();
            c->context.reset();
        }
    }
    if (!ready) {
        // The loop thread is stopped before the callbacks' object goes.
        c->loop.reset();
        return false;
    }
    m_connection = std::move(c);
    if (m_ownPlayback)
        m_silenceListener =
            m_ownPlayback->addListener([connection = m_connection.get()] { connection->dropBuffered(); });
    return true;
}

// A stream per stretch of playing: a corked stream that is uncorked again can sit silent for
// a long while on some sinks (the null sink wakes up only at its next block), a new one plays
// at once, and nothing stale is left in its buffer.
void PulseAudioOutput::suspend() {
    if (!m_connection)
        return;
    LoopLock lock(m_connection->loop.get());
    m_connection->disconnectStream();
}

void PulseAudioOutput::resume() {
    if (!m_connection)
        return;
    LoopLock lock(m_connection->loop.get());
    if (!m_connection->stream)
        m_connection->connectStream();
}

void PulseAudioOutput::stop() {
    if (!m_connection)
        return;
    // First, without the loop's lock, which the listener takes.
    if (m_silenceListener >= 0)
        m_ownPlayback->removeListener(std::exchange(m_silenceListener, -1));
    {
        LoopLock lock(m_connection->loop.get());
        m_connection->disconnectStream();
        pa_context_set_state_callback(m_connection->context.get(), nullptr, nullptr);
        m_connection->context.reset();
    }
    m_connection->loop.reset(); // stops and joins PulseAudio's thread
    m_connection.reset();
}
