#include "platform/export/VideoReencoder.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/export/H264ParameterSets.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <cmath>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

using namespace ffmpeg;

namespace {

// Timestamps read back from a container are rounded to its ticks.
constexpr double kTolerance = 1e-6;

// An encoder writes start codes; an MP4 track holds length-prefixed units.
std::optional<Error> toLengthPrefixed(AVPacket* packet) {
    // fromRawData() does not copy, so the packet's data must stay in place until the units are
    // built.
    QByteArray units = h264::lengthPrefixedWithoutParameterSets(
        QByteArray::fromRawData(reinterpret_cast<const char*>(packet->data), packet->size));
    PacketPtr converted = makePacket();
    if (int code = av_new_packet(converted.get(), int(units.size())); code < 0)
        return Error::lumora(errorText(code));
    memcpy(converted->data, units.constData(), size_t(units.size()));
    av_packet_copy_props(converted.get(), packet);
    // av_packet_copy_props() carries over timestamps and flags but not the stream index.
    converted->stream_index = packet->stream_index;
    // av_packet_move_ref() overwrites its target, so the old data has to be released first or it
    // would leak.
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted.get());
    return std::nullopt;
}

} // namespace

VideoReencoder::VideoReencoder(const ExportDemuxer& demuxer, const AVStream* in, double frameSeconds)
    : m_demuxer(demuxer)
    , m_timeline(demuxer.timeline())
    , m_in(in)
    , m_frameSeconds(frameSeconds) {}

std::optional<Error> VideoReencoder::openDecoder() {
    int code = 0;
    m_decoder = ffmpeg::openDecoder(m_in, 0, &code);
    // A missing decoder gets its own message that names the format; other failures report FFmpeg's
    // error text.
    if (code == AVERROR_DECODER_NOT_FOUND)
        return Error::lumora(QStringLiteral("The recording's video format (%1) cannot be decoded.")
                                 .arg(QString::fromUtf8(avcodec_get_name(m_in->codecpar->codec_id))));
    if (!m_decoder)
        return Error::lumora(
            QStringLiteral("Could not decode the recording's video: %1").arg(errorText(code)));
    return std::nullopt;
}

// `out` is kept as a plain pointer and read for each packet, so the stream must stay alive while
// packets are drained.
void VideoReencoder::setEncoder(CodecPtr encoder, const AVStream* out, bool lengthPrefixed, Sink sink) {
    m_encoder = std::move(encoder);
    m_out = out;
    m_lengthPrefixed = lengthPrefixed;
    m_sink = std::move(sink);
}

std::optional<Error> VideoReencoder::decode(AVPacket* packet) {
    // A packet the decoder rejects is skipped without an error, and the export goes on with the
    // next one. A null packet starts draining.
    if (avcodec_send_packet(m_decoder.get(), packet) < 0)
        return std::nullopt;
    // Takes out every frame that is ready, so the decoder has room for the next packet. m_decoded
    // is reused and is released before an error is returned.
    while (avcodec_receive_frame(m_decoder.get(), m_decoded.get()) >= 0) {
        auto error = onFrame(m_decoded.get());
        av_frame_unref(m_decoded.get());
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> VideoReencoder::drainDecoder() {
    return decode(nullptr);
}

std::optional<Error> VideoReencoder::endHead() {
    if (auto error = drainDecoder())
        return error;
    avcodec_flush_buffers(m_decoder.get());
    if (m_held) { // no frame falls on the range's start: the one before it shows there
        if (auto error = encode(m_held.get(), 0))
            return error;
        m_held.reset();
    }
    m_last.reset();
    if (int code = avcodec_send_frame(m_encoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    if (auto error = drainEncoder())
        return error;
    return sendPending(false);
}

std::optional<Error> VideoReencoder::finish(bool holdToEnd) {
    if (m_held) { // the whole range lies after the last frame: it shows that frame throughout
        if (auto error = encode(m_held.get(), 0))
            return error;
        m_held.reset();
    }
    if (holdToEnd && m_last) {
        // Hold the last picture until the range ends, so the video lasts as long as asked.
        const double lastStart = m_timeline.total - m_frameSeconds;
        if (lastStart > m_lastOutSeconds + m_frameSeconds * 0.5) {
            FramePtr last = std::move(m_last);
            if (auto error = encode(last.get(), lastStart))
                return error;
        }
    }
    if (int code = avcodec_send_frame(m_encoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    if (auto error = drainEncoder())
        return error;
    return sendPending(holdToEnd);
}

std::optional<Error> VideoReencoder::onFrame(AVFrame* frame) {
    const int64_t pts =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    // Without any timestamp the frame cannot be placed on the timeline, so it is dropped.
    if (pts == AV_NOPTS_VALUE)
        return std::nullopt;
    const double seconds = m_demuxer.seconds(m_in, pts);
    if (seconds < m_timeline.start - kTolerance) {
        if (!m_held)
            m_held = makeFrame();
        // The newest frame before the range replaces the older one. av_frame_ref() needs an empty
        // target, hence the unref.
        av_frame_unref(m_held.get());
        av_frame_ref(m_held.get(), frame);
        return std::nullopt;
    }
    // Leaves m_held alone: if no frame lies inside the range, endHead() or finish() still shows
    // it.
    if (seconds >= m_timeline.end - kTolerance)
        return std::nullopt;
    // With the start at 5.0 and frames at 4.2 and 5.5, the held frame goes out at 0 and the next
    // at 0.5. With a frame at 5.0, the held one is dropped.
    if (m_held) {
        // A still screen records no new frames: the picture at the range's start is the
        // last frame before it, unless a frame falls exactly on the start.
        if (seconds > m_timeline.start + kTolerance)
            if (auto error = encode(m_held.get(), 0))
                return error;
        m_held.reset();
    }
    return encode(frame, seconds - m_timeline.start);
}

std::optional<Error> VideoReencoder::encode(const AVFrame* frame, double outSeconds) {
    AVCodecContext* e = m_encoder.get();
    int64_t pts = std::llround(outSeconds / av_q2d(e->time_base));
    // Encoder timestamps must rise strictly. With a time base of 1/30, frames at 0.100 s and 0.110
    // s both round to 3, so the second becomes 4.
    if (pts <= m_lastPts)
        pts = m_lastPts + 1;
    m_lastPts = pts;
    m_lastOutSeconds = outSeconds;

    FramePtr picture = makeFrame();
    if (frame->format == e->pix_fmt && frame->width == e->width && frame->height == e->height) {
        av_frame_ref(picture.get(), frame); // already what the encoder takes: no conversion
    } else {
        // Averaging suits strong shrinking, bicubic the rest: 3840 to 1920 uses the area filter,
        // 2560 to 1920 bicubic.
        const int flags = (frame->width >= 2 * e->width) ? SWS_AREA : SWS_BICUBIC;
        // The call reuses the old context if nothing changed and otherwise frees it and makes a
        // new one. release() gives up ownership first, so it is not freed twice.
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height,
                                            AVPixelFormat(frame->format), e->width, e->height, e->pix_fmt,
                                            flags, nullptr, nullptr, nullptr));
        if (!m_scaler)
            return Error::lumora(QStringLiteral("The recording's picture cannot be converted."));
        picture->format = e->pix_fmt;
        picture->width = e->width;
        picture->height = e->height;
        if (int code = av_frame_get_buffer(picture.get(), 0); code < 0)
            return Error::lumora(errorText(code));
        sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, picture->data,
                  picture->linesize);
    }
    picture->pts = pts;
    // A referenced frame brings along the picture type from the recording, which could force the
    // encoder's choice.
    picture->pict_type = AV_PICTURE_TYPE_NONE; // the encoder chooses its own key frames

    if (!m_last)
        m_last = makeFrame();
    // If the caller passed m_last itself, the unref would empty the very frame being encoded.
    if (m_last.get() != frame) {
        av_frame_unref(m_last.get());
        av_frame_ref(m_last.get(), frame);
    }
    if (int code = avcodec_send_frame(e, picture.get()); code < 0)
        return Error::lumora(QStringLiteral("The H.264 encoder failed: %1").arg(errorText(code)));
    // Emptying the encoder after each frame leaves it room to accept the next one.
    auto error = drainEncoder();
    if (m_progress)
        m_progress(outSeconds);
    return error;
}

std::optional<Error> VideoReencoder::drainEncoder() {
    AVCodecContext* e = m_encoder.get();
    AVPacket* packet = m_encoded.get();
    while (avcodec_receive_packet(e, packet) >= 0) {
        if (packet->duration <= 0)
            packet->duration = std::max<int64_t>(1, std::llround(m_frameSeconds / av_q2d(e->time_base)));
        av_packet_rescale_ts(packet, e->time_base, m_out->time_base);
        packet->stream_index = m_out->index;
        if (m_lengthPrefixed)
            if (auto error = toLengthPrefixed(packet))
                return error;
        // Each packet waits for the next: only the last one's duration is the encoder's guess.
        std::optional<Error> error = m_pending ? m_sink(m_pending.get()) : std::nullopt;
        if (!m_pending)
            m_pending = makePacket();
        av_packet_unref(m_pending.get());
        av_packet_move_ref(m_pending.get(), packet);
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> VideoReencoder::sendPending(bool endsTheRange) {
    if (!m_pending || !m_pending->data)
        return std::nullopt;
    AVPacket* last = m_pending.get();
    if (endsTheRange && last->pts != AV_NOPTS_VALUE) {
        // The last frame lasts to the range's end, not a frame's length guessed from the rate:
        // frames of a recording come when the screen changes.
        const int64_t end = std::llround(m_timeline.total / av_q2d(m_out->time_base));
        if (end > last->pts)
            last->duration = end - last->pts;
    }
    std::optional<Error> error = m_sink(last);
    av_packet_unref(last);
    return error;
}
