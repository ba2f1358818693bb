#pragma once

#include "platform/desktop/DesktopServices.h"
#include "platform/playback/AudioOutput.h"
#include "platform/export/MovieExporter.h"

class ExportsInFlight;

#include <functional>
#include <memory>

// What a review window works with besides its recording; tests hand in fakes.
struct ReviewServices {
    DesktopServices desktop;
    std::shared_ptr<MovieExporter> exporter;
    // Where playback sounds; may return null (no sound).
    std::function<std::unique_ptr<AudioOutput>()> makeAudioOutput;
    // Whether a compositor blends the window's translucent panel.
    bool composited = false;
    // Where a running export goes when its window closes; without one, closing cancels it.
    std::shared_ptr<ExportsInFlight> exports;
};
