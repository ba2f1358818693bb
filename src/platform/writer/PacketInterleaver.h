#pragma once

#include "platform/ffmpeg/FfmpegHandles.h"

#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

// Puts the packets of a take's tracks in time order before they go into the file, so a reader
// going through the file finds every track's sound beside the picture of the same moment. The
// tracks reach the writer at their own pace (a microphone that hands over its sound in blocks
// of seconds arrives that much after the picture): a packet waits until every other track has
// delivered up to its time, or until the tracks ahead are `window` past it; for a track that
// has sent nothing yet (a microphone that starts late or never), only `unstartedWindow`. A track
// that stays further behind than that is written where it arrives; nothing waits longer, so what
// a killed process loses grows by at most the window. Not thread-safe: the movie's muxer owns it
// under its mutex.
class PacketInterleaver final {
public:
    // The packets waiting are at most `window` of every track's, plus one packet.
    PacketInterleaver(int tracks, int64_t windowMicroseconds, int64_t unstartedWindowMicroseconds);

    // Takes a packet of `track` stamped `microseconds` on the take's timeline; a track's stamps
    // never go back.
    void push(int track, int64_t microseconds, ffmpeg::PacketPtr packet);
    struct Next {
        int track = -1;
        ffmpeg::PacketPtr packet;
    };
    // The earliest packet waiting, when it may be written now; every packet, in time order, once
    // `draining`. Nothing when the earliest still waits for a track behind it.
    std::optional<Next> pop(bool draining = false);

private:
    struct Waiting {
        int64_t at;
        ffmpeg::PacketPtr packet;
    };
    struct Track {
        std::deque<Waiting> waiting;
        std::optional<int64_t> latest; // stamp of the last packet pushed
    };
    bool mayGo(int track, int64_t at) const;

    std::vector<Track> m_tracks;
    const int64_t m_window;
    const int64_t m_unstartedWindow;
};
