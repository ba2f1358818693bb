#pragma once

#include <cstddef>
#include <cstdint>
#include <climits>
#include <vector>

// Mixes several stereo sources that share one sample timeline into a single stereo stream.
// Each source adds interleaved float frames at a frame position; frames that overlap are
// summed, and the sum is clipped to [-1, 1] when it is read. A frame becomes readable once
// every unfinished source has delivered past it, or once the sources that are ahead are more
// than `maxLag` frames ahead (a source that is silent for a while must not hold the others
// back forever; whatever it delivers later for that stretch is dropped). With kNoLagLimit a frame
// waits for every source: for an owner that always feeds the source furthest behind.
// Not thread-safe: one owner.
class AudioMixer final {
public:
    static constexpr int kChannels = 2;
    static constexpr int64_t kNoLagLimit = INT64_MAX;
    // Frames added further ahead of the first unread one than this wait aside until the reading
    // comes near, so a source that jumps over a long stretch it has nothing for costs only the
    // frames it delivers, not the silence before them.
    static constexpr int64_t kBufferedAhead = 1 << 16;

    AudioMixer(int sources, int64_t maxLag);

    // Frames at or after `end` are dropped. Default: no end.
    void setEnd(int64_t end) { m_end = end; }
    // Drops everything buffered and starts the timeline again at `position`.
    void reset(int64_t position);

    void add(int source, int64_t position, const float* frames, int64_t count);
    void finish(int source);

    int64_t readable() const;
    // Copies up to maxFrames mixed frames into `out` (interleaved) and returns how many.
    int64_t read(float* out, int64_t maxFrames);
    // Every source finished and everything read (or the end reached).
    bool atEnd() const;
    int64_t position() const { return m_base; }

private:
    int64_t limit() const;
    void sum(int64_t first, const float* from, int64_t count);
    void takeDeferred(int64_t before);

    struct Source {
        int64_t delivered = INT64_MIN; // position after the last frame added
        bool finished = false;
    };
    std::vector<Source> m_sources;
    const int64_t m_maxLag;
    int64_t m_end = INT64_MAX;
    int64_t m_base = 0;          // timeline position of the first unread frame
    std::vector<float> m_buffer; // interleaved sums from m_offset on
    size_t m_offset = 0;         // samples already read at the front of m_buffer
    struct Deferred {
        int64_t position = 0;
        std::vector<float> frames;
    };
    std::vector<Deferred> m_deferred; // added beyond kBufferedAhead, not yet summed
};
