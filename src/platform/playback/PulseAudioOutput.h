#pragma once

#include "platform/base/OwnPlaybackSilence.h"
#include "platform/playback/AudioOutput.h"

#include <memory>

// Playback sound through the PulseAudio server (PipeWire serves it too), on the default sink,
// with a short latency the server is asked to keep (about 100 ms), so the sound follows the
// picture closely. The stream is pulled from PulseAudio's own thread.
class PulseAudioOutput final : public AudioOutput {
public:
    // `ownPlayback`: while it is active the output plays silence (see OwnPlaybackSilence).
    explicit PulseAudioOutput(std::shared_ptr<OwnPlaybackSilence> ownPlayback = nullptr);
    ~PulseAudioOutput() override;

    bool start(Pull pull) override;
    void suspend() override;
    void resume() override;
    void stop() override;

    struct Connection;

private:
    const std::shared_ptr<OwnPlaybackSilence> m_ownPlayback;
    std::unique_ptr<Connection> m_connection;
    int m_silenceListener = -1;
};
