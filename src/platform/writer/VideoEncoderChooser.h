#pragma once

#include "capture/api/MovieWriter.h"
#include "platform/writer/VideoEncoder.h"

#include <QString>
#include <QStringList>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <tuple>
#include <vector>

// What a take's video is encoded with, and why the encoders tried before it were passed over
// ("hevc_vaapi: no such device").
struct VideoEncoderChoice {
    VideoEncoderCandidate encoder;
    QStringList passedOver;
};

// Picks the encoder for a take's settings: the first hardware encoder that gets a few pictures
// of the take's size through a real encode, else the CPU's. A machine's answer does not change
// while Lumora runs, so each size and rate is tried once per process; later takes reuse it.
// Thread-safe: a take's preparation may ask from any thread, one probe runs at a time.
class VideoEncoderChooser final {
public:
    // The candidates to try, the CPU's last; by default videoEncoderCandidates().
    using Candidates = std::function<std::vector<VideoEncoderCandidate>(VideoCodec)>;
    explicit VideoEncoderChooser(Candidates candidates = videoEncoderCandidates);

    VideoEncoderChoice choose(const VideoEncoderSettings& settings);
    // The choice made for these settings, without probing; nothing when none was made yet.
    std::optional<VideoEncoderChoice> chosen(const VideoEncoderSettings& settings) const;
    // How many probe encodes ran so far (each hardware candidate tried counts once).
    int probesRun() const;

    // What the CPU's encoder kept in the last take at these settings while pictures waited for
    // it, in frames per second: the machine's figure under a take's real load. Set by the
    // video input when its take ends; nothing before a take that kept it busy long enough.
    void noteTakeThroughput(const VideoEncoderSettings& settings, double framesPerSecond);
    std::optional<double> lastTakeThroughput(const VideoEncoderSettings& settings) const;

    // Pictures a probe encodes before it takes a candidate as working.
    static constexpr int kProbePictures = 3;
    // A probe passes when the encoder opens and gives packets for these pictures.
    static std::optional<QString> probe(const VideoEncoderSettings& settings,
                                        const VideoEncoderCandidate& candidate);

private:
    using Key = std::tuple<int, int, int, int>; // codec, width, height, frame rate

    const Candidates m_candidates;
    mutable std::mutex m_mutex; // guards the fields below and serialises probes
    std::map<Key, VideoEncoderChoice> m_chosen;
    std::map<Key, double> m_takeThroughput;
    int m_probes = 0;
};
