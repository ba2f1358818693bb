#pragma once

#include "platform/media/MediaTime.h"

// The host-clock moments of one take's start, so that a bench can measure the gaps and a test
// can check their order. A moment not reached (yet) is invalid.
struct StartTiming {
    MediaTime prepareRequested;   // prepare(): the click on "Start Recording", or the consent given
    MediaTime writerStarted;      // the file and the encoders are open
    MediaTime captureStarted;     // the stream runs; what it delivers is dropped until the start
    MediaTime startRequested;     // start(): the countdown's end; nothing before it is recorded
    MediaTime firstFrameAccepted; // when the first frame was handed to the writer
    MediaTime firstFramePTS;      // that frame's stamp: time 0 of the file
};
