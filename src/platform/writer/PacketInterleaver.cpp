#include "platform/writer/PacketInterleaver.h"

#include <algorithm>

PacketInterleaver::PacketInterleaver(int tracks, int64_t windowMicroseconds, int64_t unstartedWindowMicroseconds)
    : m_tracks(size_t(std::max(tracks, 0)))
    , m_window(windowMicroseconds)
    , m_unstartedWindow(unstartedWindowMicroseconds) {}

void PacketInterleaver::push(int track, int64_t microseconds, ffmpeg::PacketPtr packet) {
    if (track < 0 || track >= int(m_tracks.size()))
        return;
    Track& t = m_tracks[size_t(track)];
    t.latest = std::max(t.latest.value_or(microseconds), microseconds);
    t.waiting.push_back(Waiting{microseconds, std::move(packet)});
}

std::optional<PacketInterleaver::Next> PacketInterleaver::pop(bool draining) {
    int earliest = -1;
    for (int i = 0; i < int(m_tracks.size()); ++i) {
        const std::deque<Waiting>& waiting = m_tracks[size_t(i)].waiting;
        if (!waiting.empty() &&
            (earliest < 0 || waiting.front().at < m_tracks[size_t(earliest)].waiting.front().at))
            earliest = i;
    }
    if (earliest < 0)
        return std::nullopt;
    std::deque<Waiting>& waiting = m_tracks[size_t(earliest)].waiting;
    if (!draining && !mayGo(earliest, waiting.front().at))
        return std::nullopt;
    Next next{earliest, std::move(waiting.front().packet)};
    waiting.pop_front();
    return next;
}

bool PacketInterleaver::mayGo(int track, int64_t at) const {
    int64_t ahead = at;
    bool behind = false, unstarted = false;
    for (int i = 0; i < int(m_tracks.size()); ++i) {
        const std::optional<int64_t>& latest = m_tracks[size_t(i)].latest;
        if (latest)
            ahead = std::max(ahead, *latest);
        if (i != track) {
            unstarted = unstarted || !latest;
            behind = behind || (latest && *latest < at);
        }
    }
    return (!behind || ahead - at > m_window) && (!unstarted || ahead - at > m_unstartedWindow);
}
