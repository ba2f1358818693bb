#pragma once

#include <functional>
#include <limits>

// The stretch of the source one export covers, in seconds of the source's timeline. Set by the
// job's thread while it opens the source, before any worker starts; read-only after that, so
// every thread may read it.
struct ExportTimeline {
    double start = 0;
    double end = std::numeric_limits<double>::infinity();
    double total = 0; // seconds of output, for the progress
    bool trimmed = false;
};

// Called with how many seconds of output are done; safe from any thread.
using ExportProgress = std::function<void(double outSeconds)>;
