#pragma once

#include "platform/base/Error.h"
#include "platform/media/SampleBuffer.h"

#include <QString>

#include <functional>
#include <memory>
#include <optional>

// A live audio input from the sound server. Buffers are 32-bit float, interleaved, stamped on
// the host clock (the PTS of a buffer is when its first frame was captured) and contiguous.
class AudioSource {
public:
    using BufferHandler = std::function<void(const SampleBufferRef&)>; // on the source's thread
    using ErrorHandler = std::function<void(const Error&)>; // once, when the source ends by itself

    virtual ~AudioSource() = default;
    [[nodiscard]] virtual std::optional<Error> start(BufferHandler onBuffer, ErrorHandler onError) = 0;
    // Returns once no handler runs any more; safe to call twice.
    virtual void stop() = 0;
};

class AudioSourceFactory {
public:
    virtual ~AudioSourceFactory() = default;
    // The default sink's monitor: what the speakers play.
    virtual std::unique_ptr<AudioSource> makeSystemAudioSource(int sampleRate, int channels) = 0;
    // The named source, or the default source when absent.
    virtual std::unique_ptr<AudioSource> makeMicrophoneSource(const std::optional<QString>& deviceID) = 0;
};
