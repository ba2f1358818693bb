#pragma once

#include "capture/api/AudioSource.h"
#include "platform/base/OwnPlaybackSilence.h"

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
    // `ownPlayback`: silenced while system audio records, so that Lumora's own sound stays out.
    explicit PulseAudioSourceFactory(std::optional<QString> server = std::nullopt,
                                     std::shared_ptr<OwnPlaybackSilence> ownPlayback = nullptr);

    std::unique_ptr<AudioSource> makeSystemAudioSource(int sampleRate, int channels) override;
    std::unique_ptr<AudioSource> makeMicrophoneSource(const std::optional<QString>& deviceID) override;

private:
    std::optional<QString> m_server;
    std::shared_ptr<OwnPlaybackSilence> m_ownPlayback;
};
