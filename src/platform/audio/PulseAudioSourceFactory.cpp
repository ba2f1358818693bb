/*
 * Builds unstarted PulseAudioSource objects that share one server choice; nothing connects until
 * the caller starts them.
 */
#include "PulseAudioSourceFactory.h"

#include "platform/audio/PulseAudioSource.h"

PulseAudioSourceFactory::PulseAudioSourceFactory(std::optional<QString> server,
                                                 std::shared_ptr<OwnPlaybackSilence> ownPlayback)
    : m_server(std::move(server))
    , m_ownPlayback(std::move(ownPlayback)) {}

std::unique_ptr<AudioSource> PulseAudioSourceFactory::makeSystemAudioSource(int sampleRate, int channels) {
    // No device is passed, since the source looks up the default output's monitor when it starts.
    return std::make_unique<PulseAudioSource>(PulseAudioSource::Spec{
        PulseAudioSource::Kind::SystemAudio, m_server, std::nullopt, sampleRate, channels, m_ownPlayback});
}

std::unique_ptr<AudioSource>
PulseAudioSourceFactory::makeMicrophoneSource(const std::optional<QString>& deviceID) {
    std::optional<QString> device;
    // An empty ID counts as absent, so the stream uses the server's default source and may follow
    // it.
    if (deviceID && !deviceID->isEmpty())
        device = deviceID;
    return std::make_unique<PulseAudioSource>(PulseAudioSource::Spec{
        PulseAudioSource::Kind::Microphone, m_server, device, kMicrophoneSampleRate, kMicrophoneChannels});
}
