#include "platform/export/ExportVideoPath.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/export/ExportMuxer.h"
#include "platform/export/H264ParameterSets.h"
#include "platform/export/PictureFit.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <cmath>
#include <cstring>
#include <thread>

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

// Parameter-set ids of the re-encoded ends of a smart cut; the copied groups keep the source's
// own (0 for what the recorder writes), so the decoder never sees one id with two meanings.
constexpr int kHeadParameterSets = 1;
constexpr int kTailParameterSets = 2;
constexpr int kEndEncoderThreads = 4;
// Timestamps read back from a container are rounded to its ticks.
constexpr double kTolerance = 1e-6;

} // namespace

ExportVideoPath::ExportVideoPath(const ExportDemuxer& demuxer, QSize bounds, ExportProgress progress)
    : m_demuxer(demuxer)
    , m_timeline(demuxer.timeline())
    , m_bounds(bounds)
    , m_progress(std::move(progress)) {}

ExportVideoPath::~ExportVideoPath() {
    m_tailAbandoned = true;
    if (m_tailDone.valid())
        m_tailDone.wait();
}

std::optional<Error> ExportVideoPath::setUp() {
    AVFormatContext* input = m_demuxer.context();
    const int index = av_find_best_stream(input, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0 || (input->streams[index]->disposition & AV_DISPOSITION_ATTACHED_PIC))
        return std::nullopt;
    m_in = input->streams[index];
    m_streamIndex = index;
    const AVRational rate = av_guess_frame_rate(input, m_in, nullptr);
    if (rate.num > 0 && rate.den > 0)
        m_frameSeconds = av_q2d(av_inv_q(rate));
    std::optional<CopySpan> span;
    if (m_timeline.trimmed)
        span = copySpan(m_demuxer.keyFrameSeconds(m_in), m_timeline.start, m_timeline.end);
    m_route = chooseVideoRoute(sourceFacts(), m_bounds, m_timeline.trimmed, span);
    if (m_route == VideoRoute::SmartCut)
        m_span = *span;
    if (m_route == VideoRoute::Copy) {
        if (input->start_time != AV_NOPTS_VALUE)
            m_copyOffset = av_rescale_q(input->start_time, AV_TIME_BASE_Q, m_in->time_base);
        return std::nullopt;
    }
    m_reencoder = std::make_unique<VideoReencoder>(m_demuxer, m_in, m_frameSeconds);
    if (auto error = m_reencoder->openDecoder())
        return error;
    m_reencoder->setProgress(m_progress);
    if (m_route == VideoRoute::SmartCut) {
        m_tail = std::make_unique<VideoReencoder>(m_demuxer, m_in, m_frameSeconds);
        if (auto error = m_tail->openDecoder())
            return error;
    }
    m_outputSize = fitWithin(QSize(m_in->codecpar->width, m_in->codecpar->height), m_bounds);
    if (m_outputSize.isEmpty())
        return Error::lumora(QStringLiteral("The recording's picture has no size."));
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

std::optional<Error> ExportVideoPath::addStream(ExportMuxer& muxer) {
    m_muxer = &muxer;
    const auto write = [this](AVPacket* packet) { return m_muxer->write(packet); };
    if (m_route == VideoRoute::Copy) {
        m_out = muxer.addCopiedStream(*m_in);
        return m_out ? std::nullopt : std::optional<Error>(Error::lumora(errorText(AVERROR(ENOMEM))));
    }
    CodecPtr encoder;
    if (m_route == VideoRoute::SmartCut) {
        m_out = muxer.addCopiedStream(*m_in);
        if (!m_out)
            return Error::lumora(errorText(AVERROR(ENOMEM)));
        CodecPtr tail;
        if (auto error = joinParameterSets(encoder, tail))
            return error;
        m_reencoder->setEncoder(std::move(encoder), m_out, true, write);
        m_tail->setEncoder(std::move(tail), m_out, true, [this](AVPacket* packet) -> std::optional<Error> {
            PacketPtr kept = makePacket();
            av_packet_move_ref(kept.get(), packet);
            m_tailPackets.push_back(std::move(kept));
            return std::nullopt;
        });
        return std::nullopt;
    }
    if (auto error = openEncoder(encoder, 0, muxer.wantsGlobalHeader()))
        return error;
    m_out = muxer.addStream(*encoder);
    if (!m_out)
        return Error::lumora(errorText(AVERROR(ENOMEM)));
    m_reencoder->setEncoder(std::move(encoder), m_out, false, write);
    return std::nullopt;
}

// The copied groups are what fixes the stream's look: the re-encoded ends take their profile,
// level, size, frame rate and colours, and have no frame reordering, so the decoder reads the
// joined stream as one.
std::optional<Error> ExportVideoPath::openEncoder(CodecPtr& encoder, int parameterSets,
                                                  bool globalHeader) const {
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
    const AVCodecContext* decoder = m_reencoder->decoder();
    e->sample_aspect_ratio = decoder->sample_aspect_ratio;
    e->color_range = AVCOL_RANGE_MPEG;
    e->color_primaries = decoder->color_primaries;
    e->color_trc = decoder->color_trc;
    e->colorspace = decoder->colorspace;
    e->thread_count = 0;
    av_opt_set(e->priv_data, "crf", "20", 0);
    if (m_route == VideoRoute::SmartCut) {
        // The ends of a smart cut are a second or two: ultrafast encodes them in about half the
        // time superfast takes, at the same SSIM for some more bits. Its choices (no CABAC, no
        // deblocking, one reference) are all carried in the ends' own parameter sets, so the
        // joined stream stays within the source's profile and level.
        av_opt_set(e->priv_data, "preset", "ultrafast", 0);
        // x264's own thread count (1.5 per core) fills a pipeline that deep before the first
        // frame is out and sets up buffers for each thread: for a few dozen frames a few threads
        // finish sooner, and leave the cores to the other end and the decoders.
        e->thread_count = kEndEncoderThreads;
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
        // ultrafast alone uses nothing beyond Constrained Baseline, and the encoder writes the
        // profile it used, not the one asked for: a tool that takes the first parameter set as the
        // file's would call a High take's export Baseline. One tool of the source's profile
        // (8x8 transforms for High, CABAC for Main) makes the ends' parameter sets say it too.
        const char* profileTool = source->profile == FF_PROFILE_H264_HIGH   ? ":8x8dct=1"
                                  : source->profile == FF_PROFILE_H264_MAIN ? ":cabac=1"
                                                                            : "";
        QByteArray params =
            QStringLiteral("sps-id=%1:bframes=0%2").arg(parameterSets).arg(QLatin1String(profileTool)).toLatin1();
        av_opt_set(e->priv_data, "x264-params", params.constData(), 0);
    } else {
        // superfast: about twice the speed of veryfast for a slightly larger file, which keeps a
        // trimmed 1080p60 export well ahead of real time.
        av_opt_set(e->priv_data, "preset", "superfast", 0);
        // Without B-frames the first frame is decoded where it is shown: no edit list to shift
        // the track, which players honour differently, and durations every tool reads alike.
        e->max_b_frames = 0;
        if (globalHeader)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(e->priv_data, "profile", "high", 0);
    }
    if (int code = avcodec_open2(e, codec, nullptr); code < 0)
        return Error::lumora(QStringLiteral("Could not start the H.264 encoder: %1").arg(errorText(code)));
    return std::nullopt;
}

// A track has one parameter-set record; the source's sets and those of both re-encoded ends are
// carried side by side in it, each under its own id. Opening an encoder sets up its threads'
// buffers, which takes a while: the two open at once.
std::optional<Error> ExportVideoPath::joinParameterSets(CodecPtr& head, CodecPtr& tail) {
    std::optional<Error> tailError;
    std::thread opening([&] { tailError = openEncoder(tail, kTailParameterSets, true); });
    std::optional<Error> headError = openEncoder(head, kHeadParameterSets, true);
    opening.join();
    if (headError || tailError)
        return headError ? headError : tailError;
    AVCodecParameters* out = m_out->codecpar;
    auto record =
        h264::parseRecord(QByteArray(reinterpret_cast<const char*>(out->extradata), out->extradata_size));
    if (!record)
        return Error::lumora(QStringLiteral("The recording's video parameters cannot be read."));
    for (const AVCodecContext* e : {head.get(), tail.get()}) {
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
    if (m_route == VideoRoute::SmartCut)
        m_tailDone = std::async(std::launch::async, [this, &stopped] { return encodeTail(stopped); });
    std::optional<Error> error = takePackets(queue, stopped, damaged);
    m_tailAbandoned = true; // whatever the tail still does is not needed any more
    if (m_tailDone.valid())
        m_tailDone.wait();
    return error;
}

std::optional<Error> ExportVideoPath::takePackets(PacketQueue& queue, const std::function<bool()>& stopped,
                                                  const std::atomic<bool>& damaged) {
    while (PacketQueue::Packet packet = queue.pop()) {
        if (stopped())
            return std::nullopt;
        std::optional<Error> error = m_route == VideoRoute::Copy       ? copyAll(packet.get())
                                     : m_route == VideoRoute::SmartCut ? onCutPacket(packet.get())
                                                                       : m_reencoder->decode(packet.get());
        if (error)
            return error;
    }
    if (stopped() || m_route == VideoRoute::Copy)
        return std::nullopt;
    const bool holdToEnd = m_timeline.trimmed && !damaged.load();
    switch (m_phase) {
    case CutPhase::Head: // the whole re-encoded picture, or a source that ends before the copied groups
        if (auto error = m_reencoder->drainDecoder())
            return error;
        return m_reencoder->finish(holdToEnd);
    case CutPhase::Copy:
        return std::nullopt; // the source ended inside the copied part: there is no tail
    case CutPhase::Tail:
        if (auto error = m_tail->finish(holdToEnd))
            return error;
        return writeTailPackets();
    }
    return std::nullopt;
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

std::optional<Error> ExportVideoPath::onCutPacket(AVPacket* packet) {
    if (m_phase == CutPhase::Tail)
        return std::nullopt; // the tail's own reader took this one
    const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    if (stamp == AV_NOPTS_VALUE) // nowhere on the timeline: only a decoder can still place it
        return m_phase == CutPhase::Head ? m_reencoder->decode(packet) : std::nullopt;
    const double seconds = m_demuxer.seconds(m_in, stamp);
    if (m_phase == CutPhase::Head && seconds >= m_span.from - kTolerance) {
        if (auto error = m_reencoder->endHead())
            return error;
        m_phase = CutPhase::Copy;
    }
    if (m_phase == CutPhase::Copy && seconds >= m_span.to - kTolerance) {
        m_phase = CutPhase::Tail;
        return takeTail();
    }
    if (m_phase == CutPhase::Copy)
        return copyPacket(packet, seconds);
    return m_reencoder->decode(packet);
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
    auto error = m_muxer->write(packet);
    m_progress(seconds - m_timeline.start);
    return error;
}

// Reads the source from the last key frame in the range through a handle of its own, so that the
// tail is encoded while the head is and the groups between are copied.
std::optional<Error> ExportVideoPath::encodeTail(const std::function<bool()>& stopped) {
    int code = 0;
    InputPtr input = openInput(m_demuxer.source(), &code);
    if (!input)
        return Error::lumora(QStringLiteral("Could not open the recording \u201C%1\u201D: %2")
                                 .arg(m_demuxer.source(), errorText(code)));
    const AVStream* stream = input->streams[m_in->index];
    const double containerStart =
        input->start_time != AV_NOPTS_VALUE ? input->start_time / double(AV_TIME_BASE) : 0;
    av_seek_frame(input.get(), stream->index,
                  std::llround((m_span.to + containerStart) / av_q2d(stream->time_base)),
                  AVSEEK_FLAG_BACKWARD);
    PacketPtr packet = makePacket();
    // A read that fails ends the tail where the main reading ends too; the demuxer reports it.
    while (!stopped() && !m_tailAbandoned.load() && av_read_frame(input.get(), packet.get()) >= 0) {
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        const int64_t decodeStamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
        if (packet->stream_index != stream->index || stamp == AV_NOPTS_VALUE ||
            m_demuxer.seconds(m_in, stamp) < m_span.to - kTolerance) {
            av_packet_unref(packet.get());
            continue;
        }
        if (decodeStamp != AV_NOPTS_VALUE &&
            m_demuxer.seconds(m_in, decodeStamp) >= m_timeline.end + ExportDemuxer::kReadPastEnd)
            break;
        std::optional<Error> error = m_tail->decode(packet.get());
        av_packet_unref(packet.get());
        if (error)
            return error;
    }
    return m_tail->drainDecoder();
}

std::optional<Error> ExportVideoPath::takeTail() {
    if (auto error = m_tailDone.get())
        return error;
    return writeTailPackets();
}

std::optional<Error> ExportVideoPath::writeTailPackets() {
    for (PacketPtr& packet : m_tailPackets)
        if (auto error = m_muxer->write(packet.get()))
            return error;
    m_tailPackets.clear();
    m_progress(m_tail->lastOutSeconds());
    return std::nullopt;
}
