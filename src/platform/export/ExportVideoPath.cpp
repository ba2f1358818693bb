#include "platform/export/ExportVideoPath.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/export/ExportMuxer.h"
#include "platform/export/H264ParameterSets.h"
#include "platform/export/PictureFit.h"

#include <cmath>
#include <cstring>

using namespace ffmpeg;

namespace {

// Parameter-set ids of the re-encoded ends of a smart cut; the copied groups keep the source's
// own (0 for what the recorder writes), so the decoder never sees one id with two meanings.
constexpr int kHeadParameterSets = 1;
constexpr int kTailParameterSets = 2;
// Timestamps read back from a container are rounded to its ticks.
constexpr double kTolerance = 1e-6;

// An encoder writes start codes; an MP4 track holds length-prefixed units.
std::optional<Error> toLengthPrefixed(AVPacket* packet) {
    QByteArray units = h264::lengthPrefixedWithoutParameterSets(
        QByteArray::fromRawData(reinterpret_cast<const char*>(packet->data), packet->size));
    PacketPtr converted = makePacket();
    if (int code = av_new_packet(converted.get(), int(units.size())); code < 0)
        return Error::lumora(errorText(code));
    memcpy(converted->data, units.constData(), size_t(units.size()));
    av_packet_copy_props(converted.get(), packet);
    converted->stream_index = packet->stream_index;
    av_packet_unref(packet);
    av_packet_move_ref(packet, converted.get());
    return std::nullopt;
}

} // namespace

ExportVideoPath::ExportVideoPath(const ExportDemuxer& demuxer, QSize bounds, ExportProgress progress)
    : m_demuxer(demuxer)
    , m_timeline(demuxer.timeline())
    , m_bounds(bounds)
    , m_progress(std::move(progress)) {}

std::optional<Error> ExportVideoPath::setUp() {
    AVFormatContext* input = m_demuxer.context();
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || (input->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return std::nullopt;
    m_in = input->streams[index];
    const AVRational rate = av_guess_frame_rate(input, m_in, nullptr);
    if (rate.num > 0 && rate.den > 0)
        m_frameSeconds = av_q2d(av_inv_q(rate));
    std::optional<CopySpan> span;
    if (m_timeline.trimmed)
        span = copySpan(m_demuxer.keyFrameSeconds(m_in), m_timeline.start, m_timeline.end);
    m_route = chooseVideoRoute(sourceFacts(), m_bounds, m_timeline.trimmed, span);
    if (m_route == VideoRoute::SmartCut)
        m_span = *span;
    if (m_route != VideoRoute::Copy)
        return openDecoder();
    if (input->start_time != AV_NOPTS_VALUE)
        m_copyOffset = av_rescale_q(input->start_time, AV_TIME_BASE_Q, m_in->time_base);
    return std::nullopt;
}

VideoSourceFacts ExportVideoPath::sourceFacts() const {
    const AVCodecParameters* p = m_in->codecpar;
    VideoSourceFacts facts;
    facts.h264 = p->codec_id == AV_CODEC_ID_H264;
    facts.size = QSize(p->width, p->height);
    facts.planar420Of8Bits = p->format == AV_PIX_FMT_YUV420P;
    facts.reordersFrames = p->video_delay > 0;
    auto record =
        h264::parseRecord(QByteArray(reinterpret_cast<const char*>(p->extradata), p->extradata_size));
    facts.lengthPrefixed = record && record->lengthSize == 4 && !record->sps.isEmpty();
    facts.encodableProfile = p->profile == FF_PROFILE_H264_HIGH || p->profile == FF_PROFILE_H264_MAIN ||
                             p->profile == FF_PROFILE_H264_CONSTRAINED_BASELINE;
    return facts;
}

std::optional<Error> ExportVideoPath::openDecoder() {
    const AVCodecParameters* parameters = m_in->codecpar;
    const AVCodec* decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return Error::lumora(QStringLiteral("The recording's video format (%1) cannot be decoded.")
                                 .arg(QString::fromUtf8(avcodec_get_name(parameters->codec_id))));
    m_decoder.reset(avcodec_alloc_context3(decoder));
    avcodec_parameters_to_context(m_decoder.get(), parameters);
    m_decoder->pkt_timebase = m_in->time_base;
    m_decoder->thread_count = 0;
    m_decoder->thread_type = FF_THREAD_FRAME | FF_THREAD_SLICE;
    if (int code = avcodec_open2(m_decoder.get(), decoder, nullptr); code < 0)
        return Error::lumora(
            QStringLiteral("Could not decode the recording's video: %1").arg(errorText(code)));
    m_outputSize = fitWithin(QSize(parameters->width, parameters->height), m_bounds);
    if (m_outputSize.isEmpty())
        return Error::lumora(QStringLiteral("The recording's picture has no size."));
    return std::nullopt;
}

std::optional<Error> ExportVideoPath::addStream(ExportMuxer& muxer) {
    m_muxer = &muxer;
    m_out = muxer.addStream();
    if (m_route != VideoRoute::Encode) {
        avcodec_parameters_copy(m_out->codecpar, m_in->codecpar);
        m_out->codecpar->codec_tag = 0;
        m_out->time_base = m_in->time_base;
        return m_route == VideoRoute::SmartCut ? joinParameterSets() : std::nullopt;
    }
    if (auto error = openEncoder(m_encoder, 0, muxer.wantsGlobalHeader()))
        return error;
    avcodec_parameters_from_context(m_out->codecpar, m_encoder.get());
    m_out->time_base = m_encoder->time_base;
    m_out->avg_frame_rate = m_encoder->framerate;
    return std::nullopt;
}

// The copied groups are what fixes the stream's look: the re-encoded ends take their profile,
// level, size, frame rate and colours, and have no frame reordering, so the decoder reads the
// joined stream as one.
std::optional<Error> ExportVideoPath::openEncoder(CodecPtr& encoder, int parameterSets, bool globalHeader) {
    const AVCodec* codec = avcodec_find_encoder_by_name("libx264");
    if (!codec && m_route == VideoRoute::Encode)
        codec = avcodec_find_encoder(AV_CODEC_ID_H264);
    if (!codec)
        return Error::lumora(QStringLiteral("No H.264 encoder is available."));
    encoder.reset(avcodec_alloc_context3(codec));
    AVCodecContext* e = encoder.get();
    e->width = m_outputSize.width();
    e->height = m_outputSize.height();
    e->pix_fmt = AV_PIX_FMT_YUV420P;
    e->time_base = m_in->time_base;
    e->framerate = av_guess_frame_rate(m_demuxer.context(), m_in, nullptr);
    e->sample_aspect_ratio = m_decoder->sample_aspect_ratio;
    e->color_range = AVCOL_RANGE_MPEG;
    e->color_primaries = m_decoder->color_primaries;
    e->color_trc = m_decoder->color_trc;
    e->colorspace = m_decoder->colorspace;
    e->thread_count = 0;
    // superfast: about twice the speed of veryfast for a slightly larger file, which keeps a
    // trimmed 1080p60 export well ahead of real time.
    av_opt_set(e->priv_data, "preset", "superfast", 0);
    av_opt_set(e->priv_data, "crf", "20", 0);
    if (m_route == VideoRoute::SmartCut) {
        // Parameter sets go to the track's record (joinParameterSets), not into the packets.
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e->max_b_frames = 0;
        const AVCodecParameters* source = m_in->codecpar;
        e->level = source->level;
        if (source->color_range != AVCOL_RANGE_UNSPECIFIED)
            e->color_range = source->color_range;
        av_opt_set(e->priv_data, "profile",
                   source->profile == FF_PROFILE_H264_HIGH   ? "high"
                   : source->profile == FF_PROFILE_H264_MAIN ? "main"
                                                             : "baseline",
                   0);
        QByteArray params = QStringLiteral("sps-id=%1:bframes=0").arg(parameterSets).toLatin1();
        av_opt_set(e->priv_data, "x264-params", params.constData(), 0);
    } else {
        if (globalHeader)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(e->priv_data, "profile", "high", 0);
    }
    if (int code = avcodec_open2(e, codec, nullptr); code < 0)
        return Error::lumora(QStringLiteral("Could not start the H.264 encoder: %1").arg(errorText(code)));
    return std::nullopt;
}

// A track has one parameter-set record; the source's sets and those of both re-encoded ends are
// carried side by side in it, each under its own id.
std::optional<Error> ExportVideoPath::joinParameterSets() {
    if (auto error = openEncoder(m_encoder, kHeadParameterSets, true))
        return error;
    if (auto error = openEncoder(m_tailEncoder, kTailParameterSets, true))
        return error;
    AVCodecParameters* out = m_out->codecpar;
    auto record =
        h264::parseRecord(QByteArray(reinterpret_cast<const char*>(out->extradata), out->extradata_size));
    if (!record)
        return Error::lumora(QStringLiteral("The recording's video parameters cannot be read."));
    for (const AVCodecContext* e : {m_encoder.get(), m_tailEncoder.get()}) {
        QByteArray headers(reinterpret_cast<const char*>(e->extradata), e->extradata_size);
        for (const QByteArray& unit : h264::splitAnnexB(headers)) {
            if (h264::unitType(unit) == h264::kSps)
                record->sps.append(unit);
            else if (h264::unitType(unit) == h264::kPps)
                record->pps.append(unit);
        }
    }
    QByteArray joined = h264::writeRecord(*record);
    av_freep(&out->extradata);
    out->extradata = static_cast<uint8_t*>(av_mallocz(size_t(joined.size()) + AV_INPUT_BUFFER_PADDING_SIZE));
    if (!out->extradata)
        return Error::lumora(errorText(AVERROR(ENOMEM)));
    memcpy(out->extradata, joined.constData(), size_t(joined.size()));
    out->extradata_size = int(joined.size());
    return std::nullopt;
}

std::optional<Error> ExportVideoPath::run(PacketQueue& queue, const std::function<bool()>& stopped,
                                          const std::atomic<bool>& damaged) {
    while (PacketQueue::Packet packet = queue.pop()) {
        if (stopped())
            return std::nullopt;
        if (auto error = onPacket(packet.get()))
            return error;
    }
    if (stopped() || m_route == VideoRoute::Copy)
        return std::nullopt;
    if (m_route == VideoRoute::SmartCut && m_phase == CutPhase::Copy)
        return std::nullopt; // the source ended inside the copied part: there is no tail
    if (auto error = drainDecoder())
        return error;
    return finish(damaged.load());
}

std::optional<Error> ExportVideoPath::onPacket(AVPacket* packet) {
    if (m_route == VideoRoute::Copy)
        return copyAll(packet);
    if (m_route == VideoRoute::SmartCut)
        return onCutPacket(packet);
    return decode(packet);
}

std::optional<Error> ExportVideoPath::copyAll(AVPacket* packet) {
    const double seconds = m_demuxer.seconds(m_in, packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
    if (packet->pts != AV_NOPTS_VALUE)
        packet->pts -= m_copyOffset;
    if (packet->dts != AV_NOPTS_VALUE)
        packet->dts -= m_copyOffset;
    av_packet_rescale_ts(packet, m_in->time_base, m_out->time_base);
    packet->stream_index = m_out->index;
    packet->pos = -1;
    auto error = m_muxer->write(packet);
    m_progress(seconds);
    return error;
}

// A packet the decoder refuses is skipped: one damaged frame does not end the export.
std::optional<Error> ExportVideoPath::decode(AVPacket* packet) {
    if (avcodec_send_packet(m_decoder.get(), packet) < 0)
        return std::nullopt;
    while (avcodec_receive_frame(m_decoder.get(), m_decoded.get()) >= 0) {
        auto error = onFrame(m_decoded.get());
        av_frame_unref(m_decoded.get());
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportVideoPath::onCutPacket(AVPacket* packet) {
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    const double seconds = stamp != AV_NOPTS_VALUE ? m_demuxer.seconds(m_in, stamp) : m_lastOutSeconds;
    if (m_phase == CutPhase::Head && seconds >= m_span.from - kTolerance) {
        if (auto error = finishHead())
            return error;
        m_phase = CutPhase::Copy;
    }
    if (m_phase == CutPhase::Copy && seconds >= m_span.to - kTolerance) {
        m_encoder = std::move(m_tailEncoder);
        m_phase = CutPhase::Tail;
    }
    if (m_phase == CutPhase::Copy)
        return copyPacket(packet, seconds);
    return decode(packet);
}

// Everything before the first copied key frame is encoded and written before its packet, and
// the decoder starts afresh for the tail, which begins on a key frame of its own.
std::optional<Error> ExportVideoPath::finishHead() {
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
    return drainEncoder();
}

std::optional<Error> ExportVideoPath::copyPacket(AVPacket* packet, double seconds) {
    const AVRational base = m_out->time_base;
    const int64_t reorder =
        packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE ? packet->pts - packet->dts : 0;
    av_packet_rescale_ts(packet, m_in->time_base, base);
    packet->pts = std::llround((seconds - m_timeline.start) / av_q2d(base));
    packet->dts = packet->pts - av_rescale_q(reorder, m_in->time_base, base);
    packet->stream_index = m_out->index;
    packet->pos = -1;
    m_lastPts = packet->pts;
    m_lastOutSeconds = seconds - m_timeline.start;
    auto error = m_muxer->write(packet);
    m_progress(m_lastOutSeconds);
    return error;
}

std::optional<Error> ExportVideoPath::drainDecoder() {
    avcodec_send_packet(m_decoder.get(), nullptr);
    while (avcodec_receive_frame(m_decoder.get(), m_decoded.get()) >= 0) {
        auto error = onFrame(m_decoded.get());
        av_frame_unref(m_decoded.get());
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportVideoPath::onFrame(AVFrame* frame) {
    const int64_t pts =
        frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return std::nullopt;
    const double seconds = m_demuxer.seconds(m_in, pts);
    if (seconds < m_timeline.start - kTolerance) {
        if (!m_held)
            m_held = makeFrame();
        av_frame_unref(m_held.get());
        av_frame_ref(m_held.get(), frame);
        return std::nullopt;
    }
    if (seconds >= m_timeline.end - kTolerance)
        return std::nullopt;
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

std::optional<Error> ExportVideoPath::encode(const AVFrame* frame, double outSeconds) {
    AVCodecContext* e = m_encoder.get();
    int64_t pts = std::llround(outSeconds / av_q2d(e->time_base));
    if (pts <= m_lastPts)
        pts = m_lastPts + 1;
    m_lastPts = pts;
    m_lastOutSeconds = outSeconds;

    FramePtr picture = makeFrame();
    if (frame->format == e->pix_fmt && frame->width == e->width && frame->height == e->height) {
        av_frame_ref(picture.get(), frame); // already what the encoder takes: no conversion
    } else {
        const int flags = (frame->width >= 2 * e->width) ? SWS_AREA : SWS_BICUBIC;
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
    picture->pict_type = AV_PICTURE_TYPE_NONE; // the encoder chooses its own key frames

    if (!m_last)
        m_last = makeFrame();
    if (m_last.get() != frame) {
        av_frame_unref(m_last.get());
        av_frame_ref(m_last.get(), frame);
    }
    if (int code = avcodec_send_frame(e, picture.get()); code < 0)
        return Error::lumora(QStringLiteral("The H.264 encoder failed: %1").arg(errorText(code)));
    auto error = drainEncoder();
    m_progress(outSeconds);
    return error;
}

std::optional<Error> ExportVideoPath::finish(bool damaged) {
    if (m_held) { // the whole range lies after the last frame: it shows that frame throughout
        if (auto error = encode(m_held.get(), 0))
            return error;
        m_held.reset();
    }
    if (m_timeline.trimmed && m_last && !damaged) {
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
    return drainEncoder();
}

std::optional<Error> ExportVideoPath::drainEncoder() {
    AVCodecContext* e = m_encoder.get();
    AVPacket* packet = m_encoded.get();
    while (avcodec_receive_packet(e, packet) >= 0) {
        if (packet->duration <= 0)
            packet->duration = std::max<int64_t>(1, std::llround(m_frameSeconds / av_q2d(e->time_base)));
        av_packet_rescale_ts(packet, e->time_base, m_out->time_base);
        packet->stream_index = m_out->index;
        if (m_route == VideoRoute::SmartCut)
            if (auto error = toLengthPrefixed(packet))
                return error;
        if (auto error = m_muxer->write(packet))
            return error;
    }
    return std::nullopt;
}
