#pragma once

#include "capture/api/AudioSource.h"

#include <QString>

#include <memory>
#include <optional>

// Audio sources on the sound server. The microphone is recorded as 48 kHz mono, the layout of
// the movie's microphone track; the server mixes a stereo microphone down.
class PulseAudioSourceFactory final : public AudioSourceFactory {
public:
    static constexpr int kMicrophoneSampleRate = 48000;
    static constexpr int kMicrophoneChannels = 1;

    // `server` as libpulse spells it ("unix:/path/native"); the session's server when absent.
    explicit PulseAudioSourceFactory(std::optional<QString> server = std::nullopt);

    std::unique_ptr<AudioSource> makeSystemAudioSource(int sampleRate, int channels) override;
    std::unique_ptr<AudioSource> makeMicrophoneSource(const std::optional<QString>& deviceID) override;

private:
    std::optional<QString> m_server;
};
