#pragma once

#include <cstdint>

// Samples that never reached the file, per track: video counts frames, the audio tracks count
// buffers.
struct TrackDrops {
    int64_t video = 0;
    int64_t microphone = 0;
    int64_t systemAudio = 0;

    int64_t total() const { return video + microphone + systemAudio; }
    TrackDrops operator+(const TrackDrops& other) const {
        return {video + other.video, microphone + other.microphone, systemAudio + other.systemAudio};
    }
    bool operator==(const TrackDrops&) const = default;
};

// Where a take lost samples: in capture (the stream's outputs were behind, so it did not hand
// them over) or at the writer (a track's input was not ready for them). Either way the file
// has a gap there; a busy machine shows up as the first, a slow encoder or disk as the second.
struct DropCounts {
    TrackDrops capture;
    TrackDrops writer;

    TrackDrops total() const { return capture + writer; }
    bool any() const { return total().total() > 0; }
    bool operator==(const DropCounts&) const = default;
};
