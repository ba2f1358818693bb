#pragma once

#include "platform/base/Error.h"
#include "platform/export/ExportTimeline.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <QSize>

#include <functional>
#include <limits>
#include <optional>

struct AVStream;

class ExportDemuxer;

// Decodes the source's picture and encodes the frames that fall in the range, scaled to the
// encoder's size: the whole picture of a re-encoded export, or one re-encoded end of a smart
// cut. Frames before the range's start stand in for its first instant; the last frame is held
// until the range's end. Belongs to one thread at a time: the video worker's, or the thread that
// encodes a smart cut's tail, which hands it back when it is done.
class VideoReencoder final {
public:
    // Where encoded packets go, stamped in `out`'s time base.
    using Sink = std::function<std::optional<Error>(AVPacket*)>;

    VideoReencoder(const ExportDemuxer& demuxer, const AVStream* in, double frameSeconds);

    std::optional<Error> openDecoder();
    const AVCodecContext* decoder() const { return m_decoder.get(); }
    // The encoder the frames go to from now on; `lengthPrefixed` converts its start codes into
    // MP4 units without parameter sets (those sit in the track's record).
    void setEncoder(ffmpeg::CodecPtr encoder, const AVStream* out, bool lengthPrefixed, Sink sink);
    void setProgress(ExportProgress progress) { m_progress = std::move(progress); }
    double lastOutSeconds() const { return m_lastOutSeconds; }

    // A packet the decoder refuses is skipped: one damaged frame does not end the export.
    std::optional<Error> decode(AVPacket* packet);
    std::optional<Error> drainDecoder();
    // Ends the frames before a smart cut's first copied key frame: all of them are encoded and
    // out, and the decoder starts afresh.
    std::optional<Error> endHead();
    // Ends the range; the last picture is held to its end unless the source was cut short.
    std::optional<Error> finish(bool holdToEnd);

private:
    std::optional<Error> onFrame(AVFrame* frame);
    std::optional<Error> encode(const AVFrame* frame, double outSeconds);
    std::optional<Error> drainEncoder();
    // Hands on the packet held back; `endsTheRange` makes it last to the range's end.
    std::optional<Error> sendPending(bool endsTheRange);

    const ExportDemuxer& m_demuxer;
    const ExportTimeline& m_timeline;
    const AVStream* const m_in;
    const double m_frameSeconds;
    ExportProgress m_progress;

    ffmpeg::CodecPtr m_decoder;
    ffmpeg::CodecPtr m_encoder;
    const AVStream* m_out = nullptr;
    bool m_lengthPrefixed = false;
    Sink m_sink;
    ffmpeg::SwsPtr m_scaler;
    ffmpeg::FramePtr m_decoded = ffmpeg::makeFrame();
    ffmpeg::PacketPtr m_encoded = ffmpeg::makePacket();
    ffmpeg::PacketPtr m_pending; // the last packet encoded, until the next one or the end
    ffmpeg::FramePtr m_held; // the last frame before the range starts: it is what shows at the start
    ffmpeg::FramePtr m_last; // the last frame encoded, to hold the picture until the range ends
    double m_lastOutSeconds = -1;
    int64_t m_lastPts = std::numeric_limits<int64_t>::min();
};
