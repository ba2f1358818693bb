#pragma once

#include "platform/base/Error.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <future>
#include <optional>
#include <vector>

struct AVCodecContext;
struct AVPacket;

// Encodes one stereo stream as AAC on several threads at once: the stream is cut into segments
// of whole AAC frames, each encoded by an encoder of its own that starts a few frames early and
// runs a few frames on, so that the frames each keeps were chosen from the same sound around
// them as one encoder would have seen; the kept packets are handed on in order. The owner's
// thread calls everything here; each segment's samples and packets belong to the thread that
// encodes it until its future is taken.
class SegmentedAacEncoder final {
public:
    struct Settings {
        int rate = 48000;
        int64_t bitRate = 160'000;
        bool globalHeader = false;
        int segmentFrames = 256; // AAC frames per segment
        int parallel = 4;        // segments encoded at once
    };
    using Sink = std::function<std::optional<Error>(AVPacket*)>;

    explicit SegmentedAacEncoder(Sink sink)
        : m_sink(std::move(sink)) {}
    ~SegmentedAacEncoder();

    std::optional<Error> open(const Settings& settings);
    // The track's parameters (extradata, frame size, delay) as the segments' encoders have them.
    const AVCodecContext* parameters() const { return m_parameters.get(); }
    // Interleaved stereo samples, following what came before.
    std::optional<Error> add(const float* samples, int64_t frames);
    // Encodes what is left and hands on every packet.
    std::optional<Error> finish();

private:
    struct Encoded {
        std::vector<ffmpeg::PacketPtr> packets;
        std::optional<Error> error;
    };
    struct Segment {
        std::vector<float> samples; // interleaved, from `first` on
        int64_t first = 0;          // sample position of samples[0]
        int64_t keepFrom = 0;       // packets stamped in [keepFrom, keepTo) are this segment's
        int64_t keepTo = 0;
    };

    int64_t frameSamples() const;
    void launch(Segment segment);
    std::optional<Error> handOn(std::future<Encoded>& encoded);
    static Encoded encode(const Settings& settings, const Segment& segment);

    const Sink m_sink;
    Settings m_settings;
    ffmpeg::CodecPtr m_parameters;
    std::vector<float> m_pending; // interleaved samples from m_pendingFirst on
    int64_t m_pendingFirst = 0;
    int64_t m_nextSegment = 0;                  // sample position where the next segment's kept packets start
    std::deque<std::future<Encoded>> m_running; // oldest first; at most m_settings.parallel
};
