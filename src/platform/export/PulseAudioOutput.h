#pragma once

#include "platform/export/AudioOutput.h"

#include <memory>

// Playback sound through the PulseAudio server (PipeWire serves it too), on the default sink,
// with a short latency the server is asked to keep (about 100 ms), so the sound follows the
// picture closely. The stream is pulled from PulseAudio's own thread.
class PulseAudioOutput final : public AudioOutput {
public:
    PulseAudioOutput();
    ~PulseAudioOutput() override;

    bool start(Pull pull) override;
    void suspend() override;
    void resume() override;
    void stop() override;

    struct Connection;

private:
    std::unique_ptr<Connection> m_connection;
};
