#pragma once

#include "capture/api/AudioSource.h"
#include "platform/base/OwnPlaybackSilence.h"

#include <QString>

#include <memory>
#include <optional>

// One recording stream from the sound server (PulseAudio, or PipeWire through its PulseAudio
// service): a microphone or the monitor of the default output. Each source runs its own
// connection and event-loop thread; buffers and the error are delivered on that thread, which
// is the source's thread of the interface. A handler must not destroy the source, and a stop()
// from a handler only ends the delivery: the thread is joined by the next stop() or the
// destructor, on another thread. Post to another queue instead.
//
// Stamps: the host time of a buffer's first frame is measured as the time of reading minus the
// stream latency the server reports for the first unread frame (capture latency of the device,
// the server's and the client's queues; for a monitor the output latency counts negatively, so
// what the speakers play is stamped when it is heard). AudioClockModel turns those noisy
// measurements into contiguous stamps that follow the host clock.
class PulseAudioSource final : public AudioSource {
public:
    enum class Kind { Microphone, SystemAudio };
    struct Spec {
        Kind kind = Kind::Microphone;
        std::optional<QString> server; // libpulse's default (PULSE_SERVER, the session's server) when absent
        std::optional<QString> device; // microphone: the source's name; the default source when absent
        int sampleRate = 48000;
        int channels = 1;
        // System audio: Lumora's own playback is silent while this records.
        std::shared_ptr<OwnPlaybackSilence> ownPlayback;
    };

    explicit PulseAudioSource(Spec spec);
    ~PulseAudioSource() override;

    // Connects, finds the device and starts the stream; fails with a message for the user.
    std::optional<Error> start(BufferHandler onBuffer, ErrorHandler onError) override;
    void stop() override;

private:
    struct Session; // the connection, its thread and the stream; in the .cpp, beside libpulse

    Spec m_spec;
    std::unique_ptr<Session> m_session;
    OwnPlaybackSilence::Request m_silence; // from before the stream connects until it is gone
};
