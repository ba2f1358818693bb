#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

// Everything the recorder needs for one recording; it never reads the settings itself.
struct RecordingOptions {
    uint32_t displayID = 0;
    bool micOn = false;
    std::optional<QString> micID; // absent: the system's default input
    bool systemAudio = false;
    long long quality = 1;
    // This application's windows that stay visible in the recording (bubble, click rings).
    std::vector<long long> includedWindowNumbers;
    // The countdown's badge shows until the start. Where the capture cannot leave Lumora's
    // windows out, a picture from before the start may show it and is never used.
    bool countdownShown = false;
};
