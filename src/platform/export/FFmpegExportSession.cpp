#include "platform/export/FFmpegExportSession.h"

#include "platform/base/ExclusiveFile.h"
#include "platform/export/AudioMixer.h"
#include "platform/export/H264ParameterSets.h"
#include "platform/export/PacketQueue.h"
#include "platform/export/PictureFit.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/ffmpeg/FfmpegLog.h"
#include "platform/ffmpeg/Muxer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cmath>
#include <cstdio>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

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

constexpr int kMixRate = 48000;
constexpr int64_t kAacBitRate = 160'000;
// A track with nothing to say for this long (a muted microphone that sends no packets) stops
// holding back the mix of the others.
constexpr int64_t kMaxAudioLag = kMixRate;
// Packets are read this far past the end of a range, so that frames a decoder hands out late
// (reordered or frame-threaded) still arrive before the decoder is drained.
constexpr double kReadPastEnd = 0.5;
// Reading that ends this much before the index says the recording ends means the file is cut
// short; less is the rounding of the last packet's duration.
constexpr double kDamageTolerance = 0.25;
// Packets waiting for each worker. Small, so the picture and the sound stay close together
// on the timeline and the muxer's interleaving buffer stays small too.
constexpr size_t kQueuedPackets = 64;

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

struct AudioInput {
    int streamIndex = -1;
    AVStream* stream = nullptr;
    CodecPtr decoder;
    SwrPtr resampler;
    int64_t nextPosition = std::numeric_limits<int64_t>::min(); // mix position of the next frame
    bool reading = true; // the demuxer still hands it packets (demuxer thread only)
    std::vector<float> converted;
};

// The state of one run. The session's thread reads the packets and hands them to two workers,
// one for the picture and one for the sound, which write to the muxer in turn (m_writeMutex);
// each worker owns the fields of its own section below.
class ExportJob final {
public:
    ExportJob(const ExportRequest& request, const std::atomic<bool>& cancelled, std::function<void(float)> advance,
              std::atomic<VideoRoute>& route)
        : m_request(request), m_cancelled(cancelled), m_advance(std::move(advance)), m_routeSeen(route) {}

    ExportOutcome run();

private:
    std::optional<Error> openInput();
    std::optional<Error> openOutput();
    std::optional<Error> setUpVideo();
    VideoSourceFacts videoFacts() const;
    std::vector<double> keyFrameSeconds() const;
    std::optional<Error> openVideoEncoder(CodecPtr& encoder, int parameterSets);
    std::optional<Error> joinParameterSets();
    std::optional<Error> onCutPacket(AVPacket* packet);
    std::optional<Error> decodeVideo(AVPacket* packet);
    std::optional<Error> finishHead();
    std::optional<Error> copyPacket(AVPacket* packet, double seconds);
    std::optional<Error> setUpAudio();
    std::optional<Error> transcode();
    std::optional<Error> finishOutput();

    std::optional<Error> onVideoPacket(AVPacket* packet);
    std::optional<Error> drainVideoDecoder();
    std::optional<Error> onVideoFrame(AVFrame* frame);
    std::optional<Error> encodeVideo(const AVFrame* frame, double outSeconds);
    std::optional<Error> drainVideoEncoder();
    std::optional<Error> finishVideo();

    std::optional<Error> videoWorker();
    std::optional<Error> audioWorker();
    void fail(Error error);
    // [reading thread]
    void notePacketEnd(const AVPacket& packet);
    bool endsEarly() const;
    std::optional<ExportShortfall> shortfall() const;

    std::optional<Error> onAudioPacket(AudioInput& input, AVPacket* packet);
    std::optional<Error> receiveAudio(AudioInput& input);
    std::optional<Error> mixAudio(bool final);
    std::optional<Error> drainAudioEncoder();

    std::optional<Error> write(AVPacket* packet);
    void reportTime(double outSeconds);
    Error writeError(int code) const {
        return Error::lumora(
            QStringLiteral("Could not write \u201C%1\u201D: %2").arg(m_request.destination, errorText(code)));
    }

    const ExportRequest& m_request;
    const std::atomic<bool>& m_cancelled;
    std::function<void(float)> m_advance;
    std::atomic<VideoRoute>& m_routeSeen;

    QString m_temporary;
    InputPtr m_input;
    Muxer m_muxer;
    double m_rangeStart = 0;
    double m_rangeEnd = std::numeric_limits<double>::infinity();
    double m_total = 0; // seconds of output, for the progress
    double m_sourceDuration = 0; // as the recording's index says
    // Written by the reading thread before it closes the queues, read by the workers after.
    double m_readEnd = -std::numeric_limits<double>::infinity(); // end of the last packet read
    std::atomic<bool> m_damaged{false};

    // Video
    AVStream* m_videoIn = nullptr;
    AVStream* m_videoOut = nullptr;
    VideoRoute m_route = VideoRoute::Encode;
    bool m_copyVideo = false;
    // A smart cut re-encodes the head with one encoder, copies m_span, then re-encodes the tail
    // with a second encoder whose parameter sets sit beside the source's and the head's.
    enum class CutPhase { Head, Copy, Tail };
    CutPhase m_phase = CutPhase::Head;
    CopySpan m_span;
    CodecPtr m_tailEncoder;
    bool m_videoReading = false; // demuxer thread only
    CodecPtr m_videoDecoder;
    CodecPtr m_videoEncoder;
    SwsPtr m_scaler;
    QSize m_outputSize;
    FramePtr m_decoded = makeFrame();
    PacketPtr m_videoEncoded = makePacket();
    FramePtr m_held; // the last frame before the range starts: it is what shows at the start
    FramePtr m_last; // the last frame encoded, to hold the picture until the range ends
    double m_lastOutSeconds = -1;
    int64_t m_lastVideoPts = std::numeric_limits<int64_t>::min();
    double m_frameSeconds = 1.0 / 30;
    int64_t m_copyOffset = 0; // container start in the video stream's ticks

    // Audio
    std::vector<AudioInput> m_audio;
    std::unique_ptr<AudioMixer> m_mixer;
    CodecPtr m_audioEncoder;
    AVStream* m_audioOut = nullptr;
    FramePtr m_audioFrame;
    std::vector<float> m_mixed;
    int64_t m_audioPts = 0;
    FramePtr m_audioDecoded = makeFrame();
    PacketPtr m_audioEncoded = makePacket();

    PacketQueue m_videoQueue{kQueuedPackets};
    PacketQueue m_audioQueue{kQueuedPackets};
    std::mutex m_writeMutex; // the muxer, and m_error
    std::optional<Error> m_error;
    std::atomic<bool> m_failed{false};
};

ExportOutcome ExportJob::run() {
    if (QFileInfo(m_request.source).absoluteFilePath() == QFileInfo(m_request.destination).absoluteFilePath())
        return {ExportStatus::Failed,
                Error::lumora(QStringLiteral("The export would replace the recording itself."))};
    QFileInfo destination(m_request.destination);
    // A name nobody can predict, created here: a link planted at a fixed temporary name in a
    // shared folder would make the export write wherever it points.
    int created = 0;
    const std::optional<QString> temporary = ExclusiveFile::createUnique(
        destination.absolutePath(), QStringLiteral(".%1.").arg(destination.fileName()),
        QStringLiteral(".part"), &created);
    if (!temporary)
        return {ExportStatus::Failed, writeError(AVERROR(created))};
    m_temporary = *temporary;

    std::optional<Error> error = openInput();
    if (!error)
        error = setUpVideo();
    if (!error)
        error = setUpAudio();
    if (!error && !m_videoIn && m_audio.empty())
        error = Error::lumora(QStringLiteral("The recording has no picture and no sound to export."));
    if (!error)
        error = openOutput();
    if (!error)
        error = transcode();
    if (!error && !m_cancelled.load())
        error = finishOutput();

    bool cancelled = m_cancelled.load();
    m_muxer.close(false);
    if (error || cancelled) {
        QFile::remove(m_temporary);
        if (cancelled)
            return {ExportStatus::Cancelled, Error::lumora(QStringLiteral("The export was cancelled."))};
        return {ExportStatus::Failed, error};
    }
    if (std::rename(QFile::encodeName(m_temporary).constData(), QFile::encodeName(m_request.destination).constData()) != 0) {
        int code = errno;
        QFile::remove(m_temporary);
        return {ExportStatus::Failed, writeError(AVERROR(code))};
    }
    return {ExportStatus::Completed, std::nullopt, shortfall()};
}

std::optional<Error> ExportJob::openInput() {
    int code = 0;
    m_input = ffmpeg::openInput(m_request.source, &code);
    if (!m_input)
        return Error::lumora(QStringLiteral("Could not open the recording \u201C%1\u201D: %2")
                                 .arg(m_request.source, errorText(code)));
    double duration = m_input->duration != AV_NOPTS_VALUE ? m_input->duration / double(AV_TIME_BASE) : 0;
    m_sourceDuration = duration;
    if (m_request.range) {
        m_rangeStart = std::max(0.0, m_request.range->start.seconds());
        m_rangeEnd = m_request.range->end.seconds();
        if (!(m_rangeEnd > m_rangeStart))
            return Error::lumora(QStringLiteral("The chosen part of the recording is empty."));
        m_total = m_rangeEnd - m_rangeStart;
    } else {
        m_total = duration;
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::setUpVideo() {
    int index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return std::nullopt;
    AVStream* stream = m_input->streams[index];
    if (stream->disposition & AV_DISPOSITION_ATTACHED_PIC)
        return std::nullopt;
    m_videoIn = stream;
    m_videoReading = true;
    const AVCodecParameters* parameters = stream->codecpar;
    AVRational rate = av_guess_frame_rate(m_input.get(), stream, nullptr);
    if (rate.num > 0 && rate.den > 0)
        m_frameSeconds = av_q2d(av_inv_q(rate));
    QSize picture(parameters->width, parameters->height);
    std::optional<CopySpan> span;
    if (m_request.range)
        span = copySpan(keyFrameSeconds(), m_rangeStart, m_rangeEnd);
    m_route = chooseVideoRoute(videoFacts(), m_request.bounds, m_request.range.has_value(), span);
    if (m_route == VideoRoute::SmartCut)
        m_span = *span;
    m_copyVideo = m_route == VideoRoute::Copy;
    m_routeSeen.store(m_route);
    if (m_copyVideo) {
        if (m_input->start_time != AV_NOPTS_VALUE)
            m_copyOffset = av_rescale_q(m_input->start_time, AV_TIME_BASE_Q, stream->time_base);
        return std::nullopt;
    }

    int code = 0;
    m_videoDecoder = openDecoder(stream, 0, &code);
    if (code == AVERROR_DECODER_NOT_FOUND)
        return Error::lumora(QStringLiteral("The recording's video format (%1) cannot be decoded.")
                                 .arg(QString::fromUtf8(avcodec_get_name(parameters->codec_id))));
    if (!m_videoDecoder)
        return Error::lumora(
            QStringLiteral("Could not decode the recording's video: %1").arg(errorText(code)));
    m_outputSize = fitWithin(picture, m_request.bounds);
    if (m_outputSize.isEmpty())
        return Error::lumora(QStringLiteral("The recording's picture has no size."));
    return std::nullopt;
}

VideoSourceFacts ExportJob::videoFacts() const {
    const AVCodecParameters* p = m_videoIn->codecpar;
    VideoSourceFacts facts;
    facts.h264 = p->codec_id == AV_CODEC_ID_H264;
    facts.size = QSize(p->width, p->height);
    facts.planar420Of8Bits = p->format == AV_PIX_FMT_YUV420P;
    facts.reordersFrames = p->video_delay > 0;
    auto record = h264::parseRecord(QByteArray(reinterpret_cast<const char*>(p->extradata), p->extradata_size));
    facts.lengthPrefixed = record && record->lengthSize == 4 && !record->sps.isEmpty();
    facts.encodableProfile = p->profile == FF_PROFILE_H264_HIGH || p->profile == FF_PROFILE_H264_MAIN ||
                             p->profile == FF_PROFILE_H264_CONSTRAINED_BASELINE;
    return facts;
}

std::vector<double> ExportJob::keyFrameSeconds() const {
    std::vector<double> seconds;
    int count = avformat_index_get_entries_count(m_videoIn);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(m_videoIn, i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME))
            seconds.push_back(movieSeconds(m_input.get(), m_videoIn, entry->timestamp));
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

std::optional<Error> ExportJob::setUpAudio() {
    for (unsigned i = 0; i < m_input->nb_streams; ++i) {
        AVStream* stream = m_input->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        AudioInput input;
        input.streamIndex = int(i);
        input.stream = stream;
        input.decoder = openAudioDecoder(stream);
        if (!input.decoder)
            continue; // a track we cannot decode is left out rather than failing the export
        input.resampler = stereoFloatResampler(input.decoder.get(), kMixRate);
        if (!input.resampler)
            continue;
        m_audio.push_back(std::move(input));
    }
    if (m_audio.empty())
        return std::nullopt;
    m_mixer = std::make_unique<AudioMixer>(int(m_audio.size()), kMaxAudioLag);
    if (m_request.range)
        m_mixer->setEnd(std::llround((m_rangeEnd - m_rangeStart) * kMixRate));
    return std::nullopt;
}

std::optional<Error> ExportJob::openOutput() {
    int code = m_muxer.prepare("mp4", m_temporary);
    if (code < 0)
        return Error::lumora(QStringLiteral("The MP4 writer is not available: %1").arg(errorText(code)));
    bool globalHeader = m_muxer.wantsGlobalHeader();

    if (m_videoIn) {
        if (m_route != VideoRoute::Encode) {
            m_videoOut = m_muxer.addCopiedStream(*m_videoIn);
        } else {
            if (auto error = openVideoEncoder(m_videoEncoder, 0))
                return error;
            m_videoOut = m_muxer.addStream(*m_videoEncoder);
        }
        if (!m_videoOut)
            return Error::lumora(errorText(AVERROR(ENOMEM)));
        if (m_route == VideoRoute::SmartCut)
            if (auto error = joinParameterSets())
                return error;
    }

    if (!m_audio.empty()) {
        const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
        if (!encoder)
            return Error::lumora(QStringLiteral("No AAC encoder is available."));
        m_audioEncoder.reset(avcodec_alloc_context3(encoder));
        AVCodecContext* e = m_audioEncoder.get();
        e->sample_fmt = AV_SAMPLE_FMT_FLTP;
        e->sample_rate = kMixRate;
        AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
        av_channel_layout_copy(&e->ch_layout, &stereo);
        e->bit_rate = kAacBitRate;
        // The fast coder takes about half the time of the default one on voice and noise-like
        // sound; at this bit rate the difference is hard to hear, and the audio encoder is what
        // bounds an untrimmed export (the video is only copied).
        av_opt_set(e->priv_data, "aac_coder", "fast", 0);
        e->time_base = AVRational{1, kMixRate};
        if (globalHeader)
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        if ((code = avcodec_open2(e, encoder, nullptr)) < 0)
            return Error::lumora(QStringLiteral("Could not start the AAC encoder: %1").arg(errorText(code)));
        m_audioOut = m_muxer.addStream(*e);
        if (!m_audioOut)
            return Error::lumora(errorText(AVERROR(ENOMEM)));
        m_audioFrame = makeFrame();
        m_audioFrame->format = AV_SAMPLE_FMT_FLTP;
        m_audioFrame->sample_rate = kMixRate;
        av_channel_layout_copy(&m_audioFrame->ch_layout, &stereo);
        m_audioFrame->nb_samples = e->frame_size > 0 ? e->frame_size : 1024;
        if ((code = av_frame_get_buffer(m_audioFrame.get(), 0)) < 0)
            return Error::lumora(errorText(code));
    }

    if ((code = m_muxer.openFile(m_temporary, {{"movflags", "+faststart"}})) < 0)
        return writeError(code);
    return std::nullopt;
}

// The copied groups are what fixes the stream's look: the re-encoded ends take their profile,
// level, size, frame rate and colours, and have no frame reordering, so the decoder reads the
// joined stream as one.
std::optional<Error> ExportJob::openVideoEncoder(CodecPtr& encoder, int parameterSets) {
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
    e->time_base = m_videoIn->time_base;
    e->framerate = av_guess_frame_rate(m_input.get(), m_videoIn, nullptr);
    e->sample_aspect_ratio = m_videoDecoder->sample_aspect_ratio;
    e->color_range = AVCOL_RANGE_MPEG;
    e->color_primaries = m_videoDecoder->color_primaries;
    e->color_trc = m_videoDecoder->color_trc;
    e->colorspace = m_videoDecoder->colorspace;
    e->thread_count = 0;
    // superfast: about twice the speed of veryfast for a slightly larger file, which keeps a
    // trimmed 1080p60 export well ahead of real time.
    av_opt_set(e->priv_data, "preset", "superfast", 0);
    av_opt_set(e->priv_data, "crf", "20", 0);
    if (m_route == VideoRoute::SmartCut) {
        // Parameter sets go to the track's record (joinParameterSets), not into the packets.
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        e->max_b_frames = 0;
        const AVCodecParameters* source = m_videoIn->codecpar;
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
        if (m_muxer.wantsGlobalHeader())
            e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        av_opt_set(e->priv_data, "profile", "high", 0);
    }
    if (int code = avcodec_open2(e, codec, nullptr); code < 0)
        return Error::lumora(QStringLiteral("Could not start the H.264 encoder: %1").arg(errorText(code)));
    return std::nullopt;
}

// A track has one parameter-set record; the source's sets and those of both re-encoded ends are
// carried side by side in it, each under its own id.
std::optional<Error> ExportJob::joinParameterSets() {
    if (auto error = openVideoEncoder(m_videoEncoder, kHeadParameterSets))
        return error;
    if (auto error = openVideoEncoder(m_tailEncoder, kTailParameterSets))
        return error;
    AVCodecParameters* out = m_videoOut->codecpar;
    auto record = h264::parseRecord(QByteArray(reinterpret_cast<const char*>(out->extradata), out->extradata_size));
    if (!record)
        return Error::lumora(QStringLiteral("The recording's video parameters cannot be read."));
    for (const AVCodecContext* e : {m_videoEncoder.get(), m_tailEncoder.get()}) {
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

std::optional<Error> ExportJob::transcode() {
    if (m_rangeStart > 0) {
        double containerStart = m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time / double(AV_TIME_BASE) : 0;
        int64_t target = std::llround((m_rangeStart + containerStart) * AV_TIME_BASE);
        // On failure the reading starts at the beginning; frames before the range are skipped.
        if (av_seek_frame(m_input.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_input.get(), -1, m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0,
                          AVSEEK_FLAG_BACKWARD);
    }
    auto work = [this](std::optional<Error> (ExportJob::*worker)()) {
        if (auto error = (this->*worker)())
            fail(*error);
        if (m_cancelled.load()) { // a demuxer waiting on a full queue must not wait forever
            m_videoQueue.abort();
            m_audioQueue.abort();
        }
    };
    std::thread video, audio;
    if (m_videoIn)
        video = std::thread(work, &ExportJob::videoWorker);
    if (!m_audio.empty())
        audio = std::thread(work, &ExportJob::audioWorker);

    std::optional<Error> readError;
    while (!m_cancelled.load(std::memory_order_relaxed) && !m_failed.load()) {
        bool audioReading = false;
        for (const AudioInput& input : m_audio)
            audioReading |= input.reading;
        if (!m_videoReading && !audioReading)
            break;
        PacketQueue::Packet packet(av_packet_alloc());
        int code = av_read_frame(m_input.get(), packet.get());
        if (code == AVERROR_EOF) {
            m_damaged = endsEarly();
            break;
        }
        if (code < 0) {
            // A file cut short reads fine up to the cut: keep that much and say so.
            if (m_readEnd > m_rangeStart) {
                m_damaged = true;
                break;
            }
            readError =
                Error::lumora(QStringLiteral("Could not read the recording: %1").arg(errorText(code)));
            break;
        }
        notePacketEnd(*packet);
        if (m_videoIn && packet->stream_index == m_videoIn->index && m_videoReading) {
            int64_t stamp = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
            if (!m_copyVideo && stamp != AV_NOPTS_VALUE &&
                movieSeconds(m_input.get(), m_videoIn, stamp) >= m_rangeEnd + kReadPastEnd)
                m_videoReading = false;
            m_videoQueue.push(std::move(packet));
            continue;
        }
        for (AudioInput& input : m_audio) {
            if (packet->stream_index != input.streamIndex || !input.reading)
                continue;
            int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
            if (stamp != AV_NOPTS_VALUE && movieSeconds(m_input.get(), input.stream, stamp) >= m_rangeEnd + kReadPastEnd)
                input.reading = false;
            m_audioQueue.push(std::move(packet));
            break;
        }
    }
    if (readError || m_cancelled.load()) {
        m_videoQueue.abort();
        m_audioQueue.abort();
    } else {
        m_videoQueue.close();
        m_audioQueue.close();
    }
    if (video.joinable())
        video.join();
    if (audio.joinable())
        audio.join();
    if (readError)
        return readError;
    std::lock_guard lock(m_writeMutex);
    return m_error;
}

void ExportJob::notePacketEnd(const AVPacket& packet) {
    const AVStream* stream = m_input->streams[packet.stream_index];
    const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    if (stamp != AV_NOPTS_VALUE)
        m_readEnd = std::max(
            m_readEnd, movieSeconds(m_input.get(), stream, stamp + std::max<int64_t>(0, packet.duration)));
}

bool ExportJob::endsEarly() const {
    const double expected = std::min(m_rangeEnd, m_sourceDuration);
    return m_sourceDuration > 0 && m_readEnd < expected - kDamageTolerance;
}

std::optional<ExportShortfall> ExportJob::shortfall() const {
    if (!m_damaged.load())
        return std::nullopt;
    const double requested = m_total;
    const double exported = std::clamp(m_readEnd - m_rangeStart, 0.0, requested);
    return ExportShortfall{exported, requested, std::max(0.0, m_readEnd)};
}

void ExportJob::fail(Error error) {
    {
        std::lock_guard lock(m_writeMutex);
        if (!m_error)
            m_error = std::move(error);
    }
    m_failed = true;
    m_videoQueue.abort();
    m_audioQueue.abort();
}

std::optional<Error> ExportJob::videoWorker() {
    while (PacketQueue::Packet packet = m_videoQueue.pop()) {
        if (m_cancelled.load(std::memory_order_relaxed))
            return std::nullopt;
        if (auto error = onVideoPacket(packet.get()))
            return error;
    }
    if (m_cancelled.load() || m_failed.load() || m_copyVideo)
        return std::nullopt;
    if (m_route == VideoRoute::SmartCut && m_phase == CutPhase::Copy)
        return std::nullopt; // the source ended inside the copied part: there is no tail
    if (auto error = drainVideoDecoder())
        return error;
    return finishVideo();
}

std::optional<Error> ExportJob::audioWorker() {
    while (PacketQueue::Packet packet = m_audioQueue.pop()) {
        if (m_cancelled.load(std::memory_order_relaxed))
            return std::nullopt;
        for (AudioInput& input : m_audio)
            if (packet->stream_index == input.streamIndex)
                if (auto error = onAudioPacket(input, packet.get()))
                    return error;
    }
    if (m_cancelled.load() || m_failed.load())
        return std::nullopt;
    for (AudioInput& input : m_audio) {
        // Hand out what the decoder still holds.
        avcodec_send_packet(input.decoder.get(), nullptr);
        if (auto error = receiveAudio(input))
            return error;
        m_mixer->finish(int(&input - m_audio.data()));
    }
    if (auto error = mixAudio(true))
        return error;
    if (int code = avcodec_send_frame(m_audioEncoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    return drainAudioEncoder();
}

std::optional<Error> ExportJob::finishOutput() {
    int code = m_muxer.finish();
    if (code < 0)
        return writeError(code);
    code = m_muxer.close(false);
    if (code < 0)
        return writeError(code);
    return std::nullopt;
}

std::optional<Error> ExportJob::onVideoPacket(AVPacket* packet) {
    if (m_copyVideo) {
        double seconds = movieSeconds(m_input.get(), m_videoIn, packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        if (packet->pts != AV_NOPTS_VALUE)
            packet->pts -= m_copyOffset;
        if (packet->dts != AV_NOPTS_VALUE)
            packet->dts -= m_copyOffset;
        av_packet_rescale_ts(packet, m_videoIn->time_base, m_videoOut->time_base);
        packet->stream_index = m_videoOut->index;
        packet->pos = -1;
        auto error = write(packet);
        reportTime(seconds);
        return error;
    }
    if (m_route == VideoRoute::SmartCut)
        return onCutPacket(packet);
    return decodeVideo(packet);
}

// A packet the decoder refuses is skipped: one damaged frame does not end the export.
std::optional<Error> ExportJob::decodeVideo(AVPacket* packet) {
    if (avcodec_send_packet(m_videoDecoder.get(), packet) < 0)
        return std::nullopt;
    while (avcodec_receive_frame(m_videoDecoder.get(), m_decoded.get()) >= 0) {
        auto error = onVideoFrame(m_decoded.get());
        av_frame_unref(m_decoded.get());
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::onCutPacket(AVPacket* packet) {
    int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
    double seconds = stamp != AV_NOPTS_VALUE ? movieSeconds(m_input.get(), m_videoIn, stamp) : m_lastOutSeconds;
    if (m_phase == CutPhase::Head && seconds >= m_span.from - kTolerance) {
        if (auto error = finishHead())
            return error;
        m_phase = CutPhase::Copy;
    }
    if (m_phase == CutPhase::Copy && seconds >= m_span.to - kTolerance) {
        m_videoEncoder = std::move(m_tailEncoder);
        m_phase = CutPhase::Tail;
    }
    if (m_phase == CutPhase::Copy)
        return copyPacket(packet, seconds);
    return decodeVideo(packet);
}

// Everything before the first copied key frame is encoded and written before its packet, and
// the decoder starts afresh for the tail, which begins on a key frame of its own.
std::optional<Error> ExportJob::finishHead() {
    if (auto error = drainVideoDecoder())
        return error;
    avcodec_flush_buffers(m_videoDecoder.get());
    if (m_held) { // no frame falls on the range's start: the one before it shows there
        if (auto error = encodeVideo(m_held.get(), 0))
            return error;
        m_held.reset();
    }
    m_last.reset();
    if (int code = avcodec_send_frame(m_videoEncoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    return drainVideoEncoder();
}

std::optional<Error> ExportJob::copyPacket(AVPacket* packet, double seconds) {
    const AVRational base = m_videoOut->time_base;
    int64_t reorder = packet->pts != AV_NOPTS_VALUE && packet->dts != AV_NOPTS_VALUE ? packet->pts - packet->dts : 0;
    av_packet_rescale_ts(packet, m_videoIn->time_base, base);
    packet->pts = std::llround((seconds - m_rangeStart) / av_q2d(base));
    packet->dts = packet->pts - av_rescale_q(reorder, m_videoIn->time_base, base);
    packet->stream_index = m_videoOut->index;
    packet->pos = -1;
    m_lastVideoPts = packet->pts;
    m_lastOutSeconds = seconds - m_rangeStart;
    auto error = write(packet);
    reportTime(m_lastOutSeconds);
    return error;
}

std::optional<Error> ExportJob::drainVideoDecoder() {
    avcodec_send_packet(m_videoDecoder.get(), nullptr);
    while (avcodec_receive_frame(m_videoDecoder.get(), m_decoded.get()) >= 0) {
        auto error = onVideoFrame(m_decoded.get());
        av_frame_unref(m_decoded.get());
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::onVideoFrame(AVFrame* frame) {
    int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    if (pts == AV_NOPTS_VALUE)
        return std::nullopt;
    double seconds = movieSeconds(m_input.get(), m_videoIn, pts);
    if (seconds < m_rangeStart - kTolerance) {
        if (!m_held)
            m_held = makeFrame();
        av_frame_unref(m_held.get());
        av_frame_ref(m_held.get(), frame);
        return std::nullopt;
    }
    if (seconds >= m_rangeEnd - kTolerance)
        return std::nullopt;
    if (m_held) {
        // A still screen records no new frames: the picture at the range's start is the
        // last frame before it, unless a frame falls exactly on the start.
        if (seconds > m_rangeStart + kTolerance)
            if (auto error = encodeVideo(m_held.get(), 0))
                return error;
        m_held.reset();
    }
    return encodeVideo(frame, seconds - m_rangeStart);
}

std::optional<Error> ExportJob::encodeVideo(const AVFrame* frame, double outSeconds) {
    AVCodecContext* e = m_videoEncoder.get();
    int64_t pts = std::llround(outSeconds / av_q2d(e->time_base));
    if (pts <= m_lastVideoPts)
        pts = m_lastVideoPts + 1;
    m_lastVideoPts = pts;
    m_lastOutSeconds = outSeconds;

    FramePtr picture = makeFrame();
    if (frame->format == e->pix_fmt && frame->width == e->width && frame->height == e->height) {
        av_frame_ref(picture.get(), frame); // already what the encoder takes: no conversion
    } else {
        int flags = (frame->width >= 2 * e->width) ? SWS_AREA : SWS_BICUBIC;
        m_scaler.reset(sws_getCachedContext(m_scaler.release(), frame->width, frame->height,
                                            AVPixelFormat(frame->format), e->width, e->height, e->pix_fmt, flags,
                                            nullptr, nullptr, nullptr));
        if (!m_scaler)
            return Error::lumora(QStringLiteral("The recording's picture cannot be converted."));
        picture->format = e->pix_fmt;
        picture->width = e->width;
        picture->height = e->height;
        if (int code = av_frame_get_buffer(picture.get(), 0); code < 0)
            return Error::lumora(errorText(code));
        sws_scale(m_scaler.get(), frame->data, frame->linesize, 0, frame->height, picture->data, picture->linesize);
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
    auto error = drainVideoEncoder();
    reportTime(outSeconds);
    return error;
}

std::optional<Error> ExportJob::finishVideo() {
    if (m_held) { // the whole range lies after the last frame: it shows that frame throughout
        if (auto error = encodeVideo(m_held.get(), 0))
            return error;
        m_held.reset();
    }
    if (m_request.range && m_last && !m_damaged.load()) {
        // Hold the last picture until the range ends, so the video lasts as long as asked.
        double lastStart = (m_rangeEnd - m_rangeStart) - m_frameSeconds;
        if (lastStart > m_lastOutSeconds + m_frameSeconds * 0.5) {
            FramePtr last = std::move(m_last);
            if (auto error = encodeVideo(last.get(), lastStart))
                return error;
        }
    }
    if (int code = avcodec_send_frame(m_videoEncoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    return drainVideoEncoder();
}

std::optional<Error> ExportJob::drainVideoEncoder() {
    AVCodecContext* e = m_videoEncoder.get();
    AVPacket* packet = m_videoEncoded.get();
    while (avcodec_receive_packet(e, packet) >= 0) {
        if (packet->duration <= 0)
            packet->duration = std::max<int64_t>(1, std::llround(m_frameSeconds / av_q2d(e->time_base)));
        av_packet_rescale_ts(packet, e->time_base, m_videoOut->time_base);
        packet->stream_index = m_videoOut->index;
        if (m_route == VideoRoute::SmartCut)
            if (auto error = toLengthPrefixed(packet))
                return error;
        auto error = write(packet);
        if (error)
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::onAudioPacket(AudioInput& input, AVPacket* packet) {
    if (avcodec_send_packet(input.decoder.get(), packet) < 0)
        return std::nullopt; // a damaged packet is skipped
    if (auto error = receiveAudio(input))
        return error;
    return mixAudio(false);
}

std::optional<Error> ExportJob::receiveAudio(AudioInput& input) {
    AVFrame* frame = m_audioDecoded.get();
    int index = int(&input - m_audio.data());
    while (avcodec_receive_frame(input.decoder.get(), frame) >= 0) {
        int64_t pts = framePts(*frame);
        if (input.nextPosition == std::numeric_limits<int64_t>::min()) {
            double seconds = pts != AV_NOPTS_VALUE ? movieSeconds(m_input.get(), input.stream, pts) : 0.0;
            input.nextPosition = std::llround((seconds - m_rangeStart) * kMixRate);
        }
        if (int produced = resampleStereo(input.resampler.get(), *frame, input.converted); produced > 0) {
            m_mixer->add(index, input.nextPosition, input.converted.data(), produced);
            input.nextPosition += produced;
        }
        av_frame_unref(frame);
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::mixAudio(bool final) {
    AVCodecContext* e = m_audioEncoder.get();
    const int frameSize = m_audioFrame->nb_samples;
    while (m_mixer->readable() >= frameSize || (final && m_mixer->readable() > 0)) {
        m_mixed.resize(size_t(frameSize) * AudioMixer::kChannels);
        int64_t count = m_mixer->read(m_mixed.data(), frameSize);
        if (int code = av_frame_make_writable(m_audioFrame.get()); code < 0)
            return Error::lumora(errorText(code));
        float* left = reinterpret_cast<float*>(m_audioFrame->data[0]);
        float* right = reinterpret_cast<float*>(m_audioFrame->data[1]);
        for (int64_t i = 0; i < count; ++i) {
            left[i] = m_mixed[size_t(i) * 2];
            right[i] = m_mixed[size_t(i) * 2 + 1];
        }
        m_audioFrame->nb_samples = int(count);
        m_audioFrame->pts = m_audioPts;
        m_audioPts += count;
        int code = avcodec_send_frame(e, m_audioFrame.get());
        m_audioFrame->nb_samples = frameSize;
        if (code < 0)
            return Error::lumora(QStringLiteral("The AAC encoder failed: %1").arg(errorText(code)));
        if (auto error = drainAudioEncoder())
            return error;
        if (!m_videoIn)
            reportTime(double(m_audioPts) / kMixRate);
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::drainAudioEncoder() {
    AVPacket* packet = m_audioEncoded.get();
    while (avcodec_receive_packet(m_audioEncoder.get(), packet) >= 0) {
        av_packet_rescale_ts(packet, m_audioEncoder->time_base, m_audioOut->time_base);
        packet->stream_index = m_audioOut->index;
        if (auto error = write(packet))
            return error;
    }
    return std::nullopt;
}

std::optional<Error> ExportJob::write(AVPacket* packet) {
    std::lock_guard lock(m_writeMutex);
    int code = m_muxer.write(*packet, Muxer::Interleave::ByTime);
    return code < 0 ? std::optional<Error>(writeError(code)) : std::nullopt;
}

void ExportJob::reportTime(double outSeconds) {
    if (m_total > 0)
        m_advance(float(std::clamp(outSeconds / m_total, 0.0, 0.99)));
}

} // namespace

FFmpegExportSession::FFmpegExportSession(ExportRequest request) : m_request(std::move(request)) {
    quietLogs();
}

FFmpegExportSession::~FFmpegExportSession() {
    cancel();
    if (m_thread.joinable())
        m_thread.join();
}

void FFmpegExportSession::start(Completion completion) {
    if (m_thread.joinable())
        return;
    m_thread = std::thread([this, completion = std::move(completion)] {
        ExportJob job(m_request, m_cancelled, [this](float p) { advance(p); }, m_route);
        ExportOutcome outcome = job.run();
        if (outcome.status == ExportStatus::Completed)
            advance(1.0f);
        if (completion)
            completion(outcome);
    });
}

void FFmpegExportSession::advance(float progress) {
    float current = m_progress.load(std::memory_order_relaxed);
    while (progress > current && !m_progress.compare_exchange_weak(current, progress, std::memory_order_relaxed)) {
    }
}
