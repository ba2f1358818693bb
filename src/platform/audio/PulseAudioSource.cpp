#include "PulseAudioSource.h"

#include "platform/audio/AudioClockModel.h"
#include "platform/media/HostClock.h"

#include <pulse/pulseaudio.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <utility>
#include <vector>

namespace {

// Connecting, looking the device up and starting the stream normally take milliseconds; a
// server that accepts the connection but does not answer must not hold up a recording's start.
constexpr std::chrono::seconds kStartTimeout{5};
// The server hands over the captured audio in pieces this long: short enough for a lively
// level meter and for A/V sync, long enough not to wake the thread needlessly.
constexpr int kFragmentMilliseconds = 10;
// Audio the server keeps for a stalled reader before it drops the oldest.
constexpr int kMaxBufferedMilliseconds = 2000;

struct MainloopDeleter {
    void operator()(pa_threaded_mainloop* m) const { pa_threaded_mainloop_free(m); }
};
struct ContextDeleter {
    void operator()(pa_context* c) const { pa_context_unref(c); }
};
struct StreamDeleter {
    void operator()(pa_stream* s) const { pa_stream_unref(s); }
};
struct OperationDeleter {
    void operator()(pa_operation* o) const { pa_operation_unref(o); }
};
struct ProplistDeleter {
    void operator()(pa_proplist* p) const { pa_proplist_free(p); }
};
using OperationPtr = std::unique_ptr<pa_operation, OperationDeleter>;

Error cantConnect() {
    return Error::lumora(
        QStringLiteral("Can't connect to the sound server (PulseAudio/PipeWire). Turn off the microphone "
                       "and system audio in Lumora, or start the sound server."));
}

Error micNotConnected(const QString& name) {
    return Error::lumora(
        QStringLiteral("The microphone \u201c%1\u201d is not connected. Choose another one in Lumora's "
                       "panel.")
            .arg(name));
}

Error noMicrophone() {
    return Error::lumora(
        QStringLiteral("There is no microphone to record from. Connect one, or turn off the microphone "
                       "in Lumora's panel."));
}

Error noOutput() {
    return Error::lumora(
        QStringLiteral("System audio can't be recorded: the sound server has no output device. Turn off "
                       "system audio in Lumora's panel."));
}

Error serverNotAnswering() {
    return Error::lumora(
        QStringLiteral("The sound server (PulseAudio/PipeWire) does not answer. Turn off the microphone "
                       "and system audio in Lumora, or restart the sound server."));
}

Error cantRecord(int code) {
    return Error::lumora(
        QStringLiteral("The sound server refused to record (%1). Turn off the microphone and system "
                       "audio in Lumora, or restart the sound server.")
            .arg(QString::fromUtf8(pa_strerror(code))));
}

} // namespace

// Everything of one running stream. The libpulse objects belong to the event-loop thread while
// it runs; other threads touch them only with the loop's lock held. `m_mutex` guards the
// results that start() waits for (states and look-ups) and nothing else.
struct PulseAudioSource::Session {
    explicit Session(const Spec& spec)
        : m_spec(spec)
        , m_clock(spec.sampleRate)
        , m_frameBytes(size_t(spec.channels) * sizeof(float)) {}

    ~Session() { shutdown(); }

    std::optional<Error> start();
    // Stops the thread; afterwards no handler runs. Safe to call again.
    void shutdown();

    // Loop thread.
    static void contextStateChanged(pa_context* c, void* self);
    static void streamStateChanged(pa_stream* s, void* self);
    static void streamReadable(pa_stream* s, size_t bytes, void* self);
    static void timingUpdated(pa_stream* s, void* self);
    static void serverInfoArrived(pa_context* c, const pa_server_info* info, void* self);
    static void sinkInfoArrived(pa_context* c, const pa_sink_info* info, int eol, void* self);
    static void sourceInfoArrived(pa_context* c, const pa_source_info* info, int eol, void* self);
    void drain();
    void deliver(SampleBufferRef buffer, bool reanchoredWithoutLoss);
    void end(const Error& error);

    // Start-up, on the caller's thread.
    bool waitFor(const std::function<bool()>& ready);
    std::optional<Error> resolveDevice(QByteArray& device);
    std::optional<QByteArray> lookUp(const std::function<pa_operation*()>& issue);

    const Spec m_spec;
    BufferHandler m_onBuffer;
    ErrorHandler m_onError;

    std::unique_ptr<pa_threaded_mainloop, MainloopDeleter> m_mainloop;
    std::unique_ptr<pa_context, ContextDeleter> m_context;
    std::unique_ptr<pa_stream, StreamDeleter> m_stream;

    // Loop thread (or under the loop's lock).
    AudioClockModel m_clock;
    const size_t m_frameBytes;
    bool m_running = false;  // start() succeeded: failures from now on go to onError
    bool m_stopping = false; // shutdown() began: nothing more is delivered
    bool m_ended = false;    // onError ran; nothing more is delivered
    bool m_framesLost = false;
    // The stamps re-anchored or jumped since the last buffer went out (a read too short to hold
    // a frame can be the one that moved them).
    bool m_afterBreak = false;
    // Buffers stamped while the clock model's first anchor is unproven (see below).
    std::vector<SampleBufferRef> m_held;

    // Guarded by m_mutex, waited for by start().
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::chrono::steady_clock::time_point m_deadline;
    pa_context_state_t m_contextState = PA_CONTEXT_UNCONNECTED;
    pa_stream_state_t m_streamState = PA_STREAM_UNCONNECTED;
    bool m_lookupDone = false;
    QByteArray m_lookupResult; // a device name; empty when there is none
    bool m_onPipeWire = false; // the server is PipeWire's PulseAudio server
};

PulseAudioSource::PulseAudioSource(Spec spec)
    : m_spec(std::move(spec)) {}

PulseAudioSource::~PulseAudioSource() {
    stop();
}

std::optional<Error> PulseAudioSource::start(BufferHandler onBuffer, ErrorHandler onError) {
    if (m_session)
        return Error::lumora(QStringLiteral("The audio source is already recording."));
    if (m_spec.sampleRate < 8000 || m_spec.sampleRate > 192000 || m_spec.channels < 1 || m_spec.channels > 8)
        return Error::lumora(QStringLiteral("Audio of %1 channels at %2 Hz can't be recorded.")
                                 .arg(m_spec.channels)
                                 .arg(m_spec.sampleRate));
    // Silent before the monitor records anything, so no sound of ours reaches the take.
    if (m_spec.kind == Kind::SystemAudio && m_spec.ownPlayback)
        m_silence = m_spec.ownPlayback->request();
    auto session = std::make_unique<Session>(m_spec);
    session->m_onBuffer = std::move(onBuffer);
    session->m_onError = std::move(onError);
    if (auto error = session->start()) {
        m_silence.release();
        return error; // the session shuts down as it goes
    }
    m_session = std::move(session);
    return std::nullopt;
}

void PulseAudioSource::stop() {
    if (!m_session)
        return;
    if (m_session->m_mainloop && pa_threaded_mainloop_in_thread(m_session->m_mainloop.get())) {
        // From a handler: deliver nothing more; the thread is joined by a later stop().
        m_session->m_stopping = true;
        return;
    }
    m_session->shutdown();
    m_session.reset();
    m_silence.release();
}

std::optional<Error> PulseAudioSource::Session::start() {
    m_deadline = std::chrono::steady_clock::now() + kStartTimeout;
    m_mainloop.reset(pa_threaded_mainloop_new());
    if (!m_mainloop)
        return cantConnect();
    pa_threaded_mainloop_set_name(m_mainloop.get(), m_spec.kind == Kind::Microphone ? "lumora.audio.mic"
                                                                                    : "lumora.audio.system");

    std::unique_ptr<pa_proplist, ProplistDeleter> props(pa_proplist_new());
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_NAME, "Lumora");
    pa_proplist_sets(props.get(), PA_PROP_APPLICATION_ID, "lumora");
    m_context.reset(
        pa_context_new_with_proplist(pa_threaded_mainloop_get_api(m_mainloop.get()), "Lumora", props.get()));
    if (!m_context)
        return cantConnect();
    pa_context_set_state_callback(m_context.get(), &Session::contextStateChanged, this);
    const QByteArray server = m_spec.server ? m_spec.server->toUtf8() : QByteArray();
    if (pa_context_connect(m_context.get(), m_spec.server ? server.constData() : nullptr,
                           PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
        shutdown();
        return cantConnect();
    }
    if (pa_threaded_mainloop_start(m_mainloop.get()) < 0) {
        shutdown();
        return cantConnect();
    }

    const bool answered =
        waitFor([this] { return m_contextState == PA_CONTEXT_READY || !PA_CONTEXT_IS_GOOD(m_contextState); });
    pa_threaded_mainloop_lock(m_mainloop.get());
    const pa_context_state_t contextState = pa_context_get_state(m_context.get());
    pa_threaded_mainloop_unlock(m_mainloop.get());
    if (contextState != PA_CONTEXT_READY) {
        shutdown();
        return answered ? cantConnect() : serverNotAnswering();
    }

    QByteArray device;
    if (auto error = resolveDevice(device)) {
        shutdown();
        return error;
    }
    // No stream yet, so the loop thread does not touch the clock.
    AudioClockModel::Config clock;
    {
        std::lock_guard lock(m_mutex);
        clock.firstReportsUnreliable = m_onPipeWire;
    }
    m_clock = AudioClockModel(m_spec.sampleRate, clock);

    pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, uint32_t(m_spec.sampleRate), uint8_t(m_spec.channels)};
    pa_channel_map channelMap;
    pa_channel_map_init_extend(&channelMap, unsigned(m_spec.channels), PA_CHANNEL_MAP_DEFAULT);
    const uint32_t bytesPerMs = uint32_t(m_spec.sampleRate / 1000 * m_frameBytes);
    pa_buffer_attr attr;
    attr.maxlength = bytesPerMs * kMaxBufferedMilliseconds;
    attr.fragsize = bytesPerMs * kFragmentMilliseconds;
    attr.tlength = attr.prebuf = attr.minreq = uint32_t(-1);
    // A named device that goes away ends the recording with a message, rather than the server
    // quietly moving the stream elsewhere (a monitor could land on a microphone). The default
    // microphone may follow the default.
    pa_stream_flags_t flags = pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                PA_STREAM_AUTO_TIMING_UPDATE);
    if (!device.isEmpty())
        flags = pa_stream_flags_t(flags | PA_STREAM_DONT_MOVE);

    pa_threaded_mainloop_lock(m_mainloop.get());
    m_stream.reset(pa_stream_new(
        m_context.get(), m_spec.kind == Kind::Microphone ? "Lumora microphone" : "Lumora system audio",
        &sampleSpec, &channelMap));
    int connected = -1;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream.get(), &Session::streamStateChanged, this);
        pa_stream_set_read_callback(m_stream.get(), &Session::streamReadable, this);
        pa_stream_set_latency_update_callback(m_stream.get(), &Session::timingUpdated, this);
        connected = pa_stream_connect_record(m_stream.get(), device.isEmpty() ? nullptr : device.constData(),
                                             &attr, flags);
    }
    const int connectError = pa_context_errno(m_context.get());
    pa_threaded_mainloop_unlock(m_mainloop.get());
    if (connected < 0) {
        shutdown();
        return cantRecord(connectError);
    }

    const bool streamAnswered =
        waitFor([this] { return m_streamState == PA_STREAM_READY || !PA_STREAM_IS_GOOD(m_streamState); });
    pa_threaded_mainloop_lock(m_mainloop.get());
    const bool ready = pa_stream_get_state(m_stream.get()) == PA_STREAM_READY;
    const int streamError = pa_context_errno(m_context.get());
    m_running = ready;
    pa_threaded_mainloop_unlock(m_mainloop.get());
    if (ready)
        return std::nullopt;

    shutdown();
    if (!streamAnswered)
        return serverNotAnswering();
    if (streamError == PA_ERR_NOENTITY) {
        if (m_spec.kind == Kind::SystemAudio)
            return noOutput();
        return m_spec.device ? micNotConnected(*m_spec.device) : noMicrophone();
    }
    return cantRecord(streamError);
}

// The monitor of the default output for system audio; the named source (which must exist) or
// the server's default for the microphone. `device` stays empty for the server's default.
std::optional<Error> PulseAudioSource::Session::resolveDevice(QByteArray& device) {
    const std::optional<QByteArray> sink = lookUp(
        [&] { return pa_context_get_server_info(m_context.get(), &Session::serverInfoArrived, this); });
    if (!sink)
        return serverNotAnswering();
    if (m_spec.kind == Kind::Microphone) {
        if (!m_spec.device)
            return std::nullopt;
        const QByteArray name = m_spec.device->toUtf8();
        const std::optional<QByteArray> source = lookUp([&] {
            return pa_context_get_source_info_by_name(m_context.get(), name.constData(),
                                                      &Session::sourceInfoArrived, this);
        });
        if (!source)
            return serverNotAnswering();
        if (source->isEmpty())
            return micNotConnected(*m_spec.device);
        device = *source;
        return std::nullopt;
    }

    if (sink->isEmpty())
        return noOutput();
    const std::optional<QByteArray> monitor = lookUp([&] {
        return pa_context_get_sink_info_by_name(m_context.get(), sink->constData(), &Session::sinkInfoArrived,
                                                this);
    });
    if (!monitor)
        return serverNotAnswering();
    if (monitor->isEmpty())
        return noOutput();
    device = *monitor;
    return std::nullopt;
}

// Issues a look-up on the loop and waits for its answer: a device name, empty when there is no
// such device; nothing when the look-up could not be issued or got no answer.
std::optional<QByteArray> PulseAudioSource::Session::lookUp(const std::function<pa_operation*()>& issue) {
    {
        std::lock_guard lock(m_mutex);
        m_lookupDone = false;
        m_lookupResult.clear();
    }
    pa_threaded_mainloop_lock(m_mainloop.get());
    OperationPtr op(issue());
    pa_threaded_mainloop_unlock(m_mainloop.get());
    if (!op)
        return std::nullopt;
    const bool answered = waitFor([this] { return m_lookupDone || !PA_CONTEXT_IS_GOOD(m_contextState); });
    pa_threaded_mainloop_lock(m_mainloop.get());
    if (pa_operation_get_state(op.get()) == PA_OPERATION_RUNNING)
        pa_operation_cancel(op.get());
    op.reset();
    pa_threaded_mainloop_unlock(m_mainloop.get());
    std::lock_guard lock(m_mutex);
    if (!answered || !m_lookupDone)
        return std::nullopt;
    return m_lookupResult;
}

bool PulseAudioSource::Session::waitFor(const std::function<bool()>& ready) {
    std::unique_lock lock(m_mutex);
    return m_changed.wait_until(lock, m_deadline, ready);
}

void PulseAudioSource::Session::shutdown() {
    if (!m_mainloop)
        return;
    pa_threaded_mainloop_lock(m_mainloop.get());
    m_stopping = true;
    if (m_stream) {
        pa_stream_set_state_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_read_callback(m_stream.get(), nullptr, nullptr);
        pa_stream_set_latency_update_callback(m_stream.get(), nullptr, nullptr);
        if (PA_STREAM_IS_GOOD(pa_stream_get_state(m_stream.get())))
            pa_stream_disconnect(m_stream.get());
    }
    if (m_context) {
        pa_context_set_state_callback(m_context.get(), nullptr, nullptr);
        if (PA_CONTEXT_IS_GOOD(pa_context_get_state(m_context.get())))
            pa_context_disconnect(m_context.get());
    }
    pa_threaded_mainloop_unlock(m_mainloop.get());
    pa_threaded_mainloop_stop(m_mainloop.get());
    // The thread has ended: the objects can go without the lock.
    m_stream.reset();
    m_context.reset();
    m_mainloop.reset();
}

void PulseAudioSource::Session::contextStateChanged(pa_context* c, void* self) {
    auto* s = static_cast<Session*>(self);
    const pa_context_state_t state = pa_context_get_state(c);
    {
        std::lock_guard lock(s->m_mutex);
        s->m_contextState = state;
    }
    s->m_changed.notify_all();
    if (!PA_CONTEXT_IS_GOOD(state))
        s->end(Error::lumora(QStringLiteral("The sound server stopped while recording.")));
}

void PulseAudioSource::Session::streamStateChanged(pa_stream* st, void* self) {
    auto* s = static_cast<Session*>(self);
    const pa_stream_state_t state = pa_stream_get_state(st);
    {
        std::lock_guard lock(s->m_mutex);
        s->m_streamState = state;
    }
    s->m_changed.notify_all();
    if (PA_STREAM_IS_GOOD(state))
        return;
    if (pa_context_get_state(s->m_context.get()) != PA_CONTEXT_READY)
        s->end(Error::lumora(QStringLiteral("The sound server stopped while recording.")));
    else if (s->m_spec.kind == Kind::Microphone)
        s->end(Error::lumora(QStringLiteral("The microphone was disconnected while recording.")));
    else
        s->end(Error::lumora(QStringLiteral("The sound output was disconnected while recording.")));
}

void PulseAudioSource::Session::serverInfoArrived(pa_context*, const pa_server_info* info, void* self) {
    auto* s = static_cast<Session*>(self);
    {
        std::lock_guard lock(s->m_mutex);
        if (info && info->default_sink_name)
            s->m_lookupResult = QByteArray(info->default_sink_name);
        s->m_onPipeWire = info && info->server_name && std::strstr(info->server_name, "PipeWire");
        s->m_lookupDone = true;
    }
    s->m_changed.notify_all();
}

void PulseAudioSource::Session::sinkInfoArrived(pa_context*, const pa_sink_info* info, int eol, void* self) {
    auto* s = static_cast<Session*>(self);
    {
        std::lock_guard lock(s->m_mutex);
        if (info && info->monitor_source_name)
            s->m_lookupResult = QByteArray(info->monitor_source_name);
        if (eol != 0)
            s->m_lookupDone = true;
    }
    s->m_changed.notify_all();
}

void PulseAudioSource::Session::sourceInfoArrived(pa_context*, const pa_source_info* info, int eol,
                                                  void* self) {
    auto* s = static_cast<Session*>(self);
    {
        std::lock_guard lock(s->m_mutex);
        if (info && info->name)
            s->m_lookupResult = QByteArray(info->name);
        if (eol != 0)
            s->m_lookupDone = true;
    }
    s->m_changed.notify_all();
}

void PulseAudioSource::Session::streamReadable(pa_stream*, size_t, void* self) {
    static_cast<Session*>(self)->drain();
}

// Audio that waited for the first timing report can go now.
void PulseAudioSource::Session::timingUpdated(pa_stream*, void* self) {
    static_cast<Session*>(self)->drain();
}

// Hands every fragment the server has sent to the handler, stamped.
void PulseAudioSource::Session::drain() {
    while (!m_stopping && !m_ended) {
        const void* data = nullptr;
        size_t bytes = 0;
        if (pa_stream_peek(m_stream.get(), &data, &bytes) < 0 || bytes == 0)
            return;
        if (!data) {
            // A hole: those frames never arrived.
            pa_stream_drop(m_stream.get());
            m_framesLost = true;
            continue;
        }
        // The stream latency is that of the first frame not yet dropped: the first of this fragment.
        // Until the server's first timing report arrives it is unknown and the audio waits.
        const int64_t now = HostClock::nowNanoseconds();
        pa_usec_t latencyUs = 0;
        int negative = 0;
        if (pa_stream_get_latency(m_stream.get(), &latencyUs, &negative) < 0)
            return;
        const int64_t latencyNs = (negative ? -1 : 1) * int64_t(latencyUs) * 1000;
        const int64_t frames = int64_t(bytes / m_frameBytes);
        // What waits behind this fragment was captured by now too: a tighter bound on its time.
        const size_t readable = pa_stream_readable_size(m_stream.get());
        const int64_t queuedAfter =
            readable == size_t(-1) ? 0 : std::max<int64_t>(int64_t(readable / m_frameBytes) - frames, 0);
        const bool lost = m_framesLost;
        const AudioClockModel::Stamp stamp = m_clock.stampRead(frames, now, latencyNs, lost, queuedAfter);
        m_framesLost = false;
        m_afterBreak = m_afterBreak || stamp.reanchored;

        auto payload = MediaPayload::copyOf(data, size_t(frames) * m_frameBytes);
        pa_stream_drop(m_stream.get());
        if (frames == 0)
            continue;
        const AudioFormat format{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, double(m_spec.sampleRate),
                                 uint32_t(m_spec.channels), 32};
        const SampleTimingInfo timing{MediaTime::make(1, m_spec.sampleRate),
                                      MediaTime::fromNanoseconds(stamp.ptsNs), MediaTime::invalid()};
        auto buffer = std::make_shared<const SampleBuffer>(
            format, std::vector<SampleTimingInfo>{timing}, std::move(payload), frames, std::nullopt,
            std::exchange(m_afterBreak, false) ? Continuity::AfterBreak : Continuity::Continuous);
        deliver(std::move(buffer), stamp.reanchored && !lost);
    }
}

// A monitor's first latency reports can claim that its audio was held as a block source holds
// it, hundreds of milliseconds, and then fall to the truth while the reads keep their pace; the
// clock model then moves the stamps to the arrival, once. Nothing was lost: the audio before the
// move is contiguous with the audio after it, only stamped too early, and delivered as it was it
// would leave a hole of that length in the track. So while the first anchor is unproven the
// buffers are held back (at most AudioClockModel::Config::staleBlockSeconds), and when the
// stamps move without a loss they are stamped again, back to back before the first buffer after
// the move.
void PulseAudioSource::Session::deliver(SampleBufferRef buffer, bool reanchoredWithoutLoss) {
    if (!m_held.empty() && reanchoredWithoutLoss) {
        MediaTime at = buffer->presentationTimeStamp();
        for (auto held = m_held.rbegin(); held != m_held.rend(); ++held) {
            at = at - MediaTime::make((*held)->numSamples(), m_spec.sampleRate);
            const SampleTimingInfo timing{MediaTime::make(1, m_spec.sampleRate), at, MediaTime::invalid()};
            *held = SampleBuffer::copyWithNewTiming(**held, {timing});
        }
        buffer = SampleBuffer::copyWithNewTiming(*buffer, buffer->timingInfo(), Continuity::Continuous);
    }
    if (m_clock.anchorUnproven() && buffer) {
        m_held.push_back(std::move(buffer));
        return;
    }
    for (SampleBufferRef& held : m_held) {
        if (held && m_onBuffer)
            m_onBuffer(held);
    }
    m_held.clear();
    if (buffer && m_onBuffer)
        m_onBuffer(buffer);
}

void PulseAudioSource::Session::end(const Error& error) {
    if (!m_running || m_stopping || m_ended)
        return;
    m_ended = true;
    if (m_onError)
        m_onError(error);
}
