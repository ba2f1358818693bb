#pragma once

#include "platform/base/Error.h"
#include "platform/export/AudioMixer.h"
#include "platform/export/ExportTimeline.h"
#include "platform/export/SegmentedAacEncoder.h"
#include "platform/export/TrackReader.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <vector>

struct AVStream;

class ExportDemuxer;
class ExportMuxer;

// Decodes every audio track of the source, mixes them on one timeline that starts at the range's
// start, and encodes the mix as one AAC stereo track. Each track is read by a TrackReader of its
// own, always the one furthest behind on the timeline, so the mix never waits for a track or
// drops what one delivers late, however far from the picture the writer stored it. The job's
// thread sets it up (setUp, addStream) before the workers start; from then on everything here
// belongs to the audio worker's thread, which runs run(); the encoder spreads the encoding over
// threads of its own and hands the packets back to this one.
class ExportAudioMix final {
public:
    static constexpr int kRate = 48000; // of the mix and of the track it makes

    explicit ExportAudioMix(const ExportDemuxer& demuxer);

    // Tracks that cannot be decoded are left out; with none left, present() is false. The mix
    // ends at `end` seconds of the source's timeline when the range does not end it sooner.
    std::optional<Error> setUp(double end);
    bool present() const { return !m_inputs.empty(); }
    std::optional<Error> addStream(ExportMuxer& muxer);

    // Reads and mixes the tracks to their end. `progress`, when given, hears of the mixed time.
    std::optional<Error> run(const std::function<bool()>& stopped, const ExportProgress& progress);
    // End, on the source's timeline, of the last audio packet read; after run().
    double readEnd() const;

private:
    struct Input {
        int streamIndex = -1;
        AVStream* stream = nullptr;
        ffmpeg::CodecPtr decoder;
        ffmpeg::SwrPtr resampler;
        TrackReader reader;
        int64_t nextPosition = std::numeric_limits<int64_t>::min(); // mix position of the next frame
        bool finished = false;
        std::vector<float> converted;
    };

    Input* furthestBehind();
    std::optional<Error> endInput(Input& input);
    std::optional<Error> onPacket(Input& input, AVPacket* packet);
    std::optional<Error> receive(Input& input);
    std::optional<Error> mix();
    std::optional<Error> write(AVPacket* packet);
    std::optional<Error> finish();

    const ExportDemuxer& m_demuxer;
    const ExportTimeline& m_timeline;
    ExportMuxer* m_muxer = nullptr;
    const ExportProgress* m_progress = nullptr; // while run() runs

    std::vector<Input> m_inputs;
    std::unique_ptr<AudioMixer> m_mixer;
    SegmentedAacEncoder m_encoder{[this](AVPacket* packet) { return write(packet); }};
    AVStream* m_out = nullptr;
    std::vector<float> m_mixed;
    int64_t m_mixedFrames = 0;
    bool m_finishing = false;
    ffmpeg::FramePtr m_decoded = ffmpeg::makeFrame();
    ffmpeg::PacketPtr m_packet = ffmpeg::makePacket();
};
