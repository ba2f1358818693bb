#pragma once

#include <cstdint>
#include <functional>

// Where playback sends its sound: 48 kHz interleaved float stereo, pulled by the output.
class AudioOutput {
public:
    // Fills `out` with up to `frames` frames and returns how many it wrote; the output plays
    // silence for the rest. Called on whichever thread the output pulls from.
    using Pull = std::function<int64_t(float* out, int64_t frames)>;

    static constexpr int kSampleRate = 48000;
    static constexpr int kChannels = 2;

    virtual ~AudioOutput() = default;
    // Connects to the device and stays silent, pulling nothing, until resume(). False when
    // there is no device to play on; playback then goes on without sound.
    virtual bool start(Pull pull) = 0;
    // Silent again; what was buffered for the device is dropped, not played later.
    virtual void suspend() = 0;
    // Pulls and plays from here on.
    virtual void resume() = 0;
    virtual void stop() = 0;
};
