/*
 * Bundles the real desktop services, one shared FFmpeg exporter and a factory that makes a new
 * PulseAudio output per call.
 */
#include "windows/review/ReviewServices.h"

#include "platform/export/FFmpegMovieExporter.h"
#include "platform/export/PulseAudioOutput.h"

ReviewServices ReviewServices::system() {
    return ReviewServices{DesktopServices::system(), std::make_shared<FFmpegMovieExporter>(),
                          [] { return std::make_unique<PulseAudioOutput>(); }};
}
