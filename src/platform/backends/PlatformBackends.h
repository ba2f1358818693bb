#pragma once

#include "capture/Recorder.h"

// The one place that picks the Linux implementation of each platform service.
namespace PlatformBackends {

// Screen capture on X11 (with PulseAudio for sound), movie files through FFmpeg.
Recorder::Services recorderServices();

// Starts redirecting the screen's windows for capture. Called at launch, before any of our own
// windows is shown, so their contents are never stale in a recording.
void prepareScreenCapture();

} // namespace PlatformBackends
