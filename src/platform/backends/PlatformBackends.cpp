/*
 * Wires the recorder to X11 screen capture, PulseAudio sound, FFmpeg movie writing and the system
 * clock, building new service objects on each call; launch-time preparation is passed on to the
 * capture service.
 */
#include "PlatformBackends.h"

#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

namespace PlatformBackends {

Recorder::Services recorderServices() {
    Recorder::Services services;
    services.capture = std::make_shared<X11CaptureService>(std::make_shared<PulseAudioSourceFactory>());
    services.writers = std::make_shared<FfmpegMovieWriterFactory>();
    services.clock = std::make_shared<SystemRecorderClock>();
    return services;
}

void prepareScreenCapture() { X11CaptureService::prepareEarly(); }

} // namespace PlatformBackends
