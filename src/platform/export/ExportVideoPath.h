#pragma once

#include "platform/base/Error.h"
#include "platform/export/ExportTimeline.h"
#include "platform/export/FFmpegHandles.h"
#include "platform/export/PacketQueue.h"
#include "platform/export/VideoRoute.h"

#include <QSize>

#include <atomic>
#include <functional>
#include <limits>
#include <optional>

class ExportDemuxer;
class ExportMuxer;

// Carries the source's picture into the export: copies the packets, smart cuts a trimmed range
// (re-encodes its ends, copies the groups between) or decodes, scales and re-encodes it all. The
// job's thread sets it up (setUp, addStream) before the workers start; from then on everything
// here belongs to the video worker's thread, which runs run().
class ExportVideoPath final {
public:
    ExportVideoPath(const ExportDemuxer& demuxer, QSize bounds, ExportProgress progress);

    // Looks for the picture and chooses how to carry it; without one, present() stays false.
    std::optional<Error> setUp();
    bool present() const { return m_in != nullptr; }
    int streamIndex() const { return m_in->index; }
    VideoRoute route() const { return m_route; }
    std::optional<Error> addStream(ExportMuxer& muxer);

    // Takes the packets until the queue ends; `damaged` (the demuxer's) tells a source cut short.
    std::optional<Error> run(PacketQueue& queue, const std::function<bool()>& stopped,
                             const std::atomic<bool>& damaged);

private:
    VideoSourceFacts sourceFacts() const;
    std::optional<Error> openDecoder();
    std::optional<Error> openEncoder(ffmpeg::CodecPtr& encoder, int parameterSets, bool globalHeader);
    std::optional<Error> joinParameterSets();

    std::optional<Error> onPacket(AVPacket* packet);
    std::optional<Error> copyAll(AVPacket* packet);
    std::optional<Error> onCutPacket(AVPacket* packet);
    std::optional<Error> finishHead();
    std::optional<Error> copyPacket(AVPacket* packet, double seconds);
    std::optional<Error> decode(AVPacket* packet);
    std::optional<Error> drainDecoder();
    std::optional<Error> onFrame(AVFrame* frame);
    std::optional<Error> encode(const AVFrame* frame, double outSeconds);
    std::optional<Error> drainEncoder();
    std::optional<Error> finish(bool damaged);

    const ExportDemuxer& m_demuxer;
    const ExportTimeline& m_timeline;
    const QSize m_bounds;
    const ExportProgress m_progress;
    ExportMuxer* m_muxer = nullptr;

    AVStream* m_in = nullptr;
    AVStream* m_out = nullptr;
    VideoRoute m_route = VideoRoute::Encode;
    double m_frameSeconds = 1.0 / 30;
    int64_t m_copyOffset = 0; // container start in the video stream's ticks
    QSize m_outputSize;

    // A smart cut re-encodes the head with one encoder, copies m_span, then re-encodes the tail
    // with a second encoder whose parameter sets sit beside the source's and the head's.
    enum class CutPhase { Head, Copy, Tail };
    CutPhase m_phase = CutPhase::Head;
    CopySpan m_span;
    ffmpeg::CodecPtr m_tailEncoder;

    ffmpeg::CodecPtr m_decoder;
    ffmpeg::CodecPtr m_encoder;
    ffmpeg::SwsPtr m_scaler;
    ffmpeg::FramePtr m_decoded = ffmpeg::makeFrame();
    ffmpeg::PacketPtr m_encoded = ffmpeg::makePacket();
    ffmpeg::FramePtr m_held; // the last frame before the range starts: it is what shows at the start
    ffmpeg::FramePtr m_last; // the last frame encoded, to hold the picture until the range ends
    double m_lastOutSeconds = -1;
    int64_t m_lastPts = std::numeric_limits<int64_t>::min();
};
