#include "platform/writer/FfmpegVideoInput.h"

#include "platform/writer/MovieMuxer.h"
#include "platform/writer/WriterErrors.h"

#include <libyuv/convert_from_argb.h>

#include <algorithm>
#include <cmath>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/macros.h>
}

namespace {

// Row strides of the 4:2:0 pictures handed to the encoder, aligned for its SIMD loads.
constexpr int kStrideAlignment = 64;

const char* encoderName(VideoCodec codec) {
    return codec == VideoCodec::HEVC ? "libx265" : "libx264";
}

int lumaStride(int width) {
    return FFALIGN(width, kStrideAlignment);
}
int chromaStride(int width) {
    return FFALIGN((width + 1) / 2, kStrideAlignment);
}
size_t pictureSize(int width, int height) {
    return size_t(lumaStride(width)) * height + 2 * size_t(chromaStride(width)) * ((height + 1) / 2) +
           AV_INPUT_BUFFER_PADDING_SIZE;
}

} // namespace

FfmpegVideoInput::FfmpegVideoInput(const VideoEncoderSettings& settings, std::shared_ptr<WriterState> state,
                                   const void* owner)
    : FfmpegWriterInput(MediaType::Video, queuedFrameLimit(settings), std::move(state), owner)
    , m_settings(settings) {}

FfmpegVideoInput::~FfmpegVideoInput() {
    cancelAndJoin();
}

int64_t FfmpegVideoInput::queuedFrameLimit(const VideoEncoderSettings& settings) {
    const int64_t frameBytes = std::max<int64_t>(int64_t(settings.width) * settings.height * 4, 1);
    return std::clamp<int64_t>(kQueuedBytesLimit / frameBytes, 2, kQueuedFrameLimit);
}

const char* FfmpegVideoInput::presetFor(const VideoEncoderSettings& settings) {
    // Measured with full-motion synthetic frames on two cores: at 1080p60 libx264 "veryfast"
    // needs 1.6 cores, "superfast" 1.2 (all frames kept) and leaves room for capture; at
    // 1080p30 "veryfast" needs 0.8. libx265 is far slower at any preset: even "ultrafast"
    // reaches only about 18 frames per second at 4K on 15 cores.
    if (settings.codec == VideoCodec::HEVC)
        return "ultrafast";
    const double pixelsPerSecond =
        double(settings.width) * settings.height * settings.expectedSourceFrameRate;
    return pixelsPerSecond > 1920.0 * 1200.0 * 30.0 ? "superfast" : "veryfast";
}

std::optional<QString> FfmpegVideoInput::unsupportedReason() const {
    const VideoEncoderSettings& s = m_settings;
    if (!avcodec_find_encoder_by_name(encoderName(s.codec)))
        return QStringLiteral("no %1 encoder").arg(QString::fromLatin1(encoderName(s.codec)));
    if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0)
        return QStringLiteral("the picture size %1 × %2 is not a positive even size")
            .arg(s.width)
            .arg(s.height);
    if (!(s.averageBitRate > 0) || s.averageBitRate > 1e9)
        return QStringLiteral("the bit rate is out of range");
    if (s.expectedSourceFrameRate <= 0 || s.expectedSourceFrameRate > 240)
        return QStringLiteral("the frame rate is out of range");
    if (s.maxKeyFrameInterval <= 0)
        return QStringLiteral("the key frame interval is not positive");
    if (s.profileLevel && (s.codec != VideoCodec::H264 || *s.profileLevel != kVideoProfileH264HighAutoLevel))
        return QStringLiteral("the profile “%1” is not supported").arg(*s.profileLevel);
    return std::nullopt;
}

std::optional<Error> FfmpegVideoInput::open(const std::shared_ptr<MovieMuxer>& muxer) {
    const VideoEncoderSettings& s = m_settings;
    const AVCodec* codec = avcodec_find_encoder_by_name(encoderName(s.codec));
    if (!codec)
        return WriterErrors::encoderMissing(QString::fromLatin1(encoderName(s.codec)));
    ffmpeg::CodecPtr encoder(avcodec_alloc_context3(codec));
    if (!encoder)
        return WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM));

    encoder->width = s.width;
    encoder->height = s.height;
    encoder->pix_fmt = AV_PIX_FMT_YUV420P;
    encoder->time_base = AVRational{1, kTimescale};
    encoder->framerate = AVRational{s.expectedSourceFrameRate, 1};
    encoder->bit_rate = std::llround(s.averageBitRate);
    // A real-time stream: peaks of up to 1.5 × the average, smoothed over two seconds.
    encoder->rc_max_rate = encoder->bit_rate * 3 / 2;
    encoder->rc_buffer_size = static_cast<int>(std::min<int64_t>(encoder->bit_rate * 2, INT32_MAX));
    encoder->gop_size = s.maxKeyFrameInterval;
    if (!s.allowFrameReordering)
        encoder->max_b_frames = 0;
    // libx264's own choice (1.5 threads per core) costs memory for nothing: each thread holds
    // about 21 MB at 1080p. Measured at 1080p60 full motion, two or three threads keep every
    // frame on two cores and on fifteen (127 MB and 148 MB peak, against 210 MB with six), so
    // one per core, at most three. libx265 runs its own thread pools.
    encoder->thread_count = s.codec == VideoCodec::HEVC
                                ? 0
                                : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 3u));
    // libyuv's BGRA to I420 conversion uses the BT.601 matrix with video range; the pixels
    // themselves are sRGB.
    encoder->color_range = AVCOL_RANGE_MPEG;
    encoder->colorspace = AVCOL_SPC_SMPTE170M;
    encoder->color_primaries = AVCOL_PRI_BT709;
    encoder->color_trc = AVCOL_TRC_IEC61966_2_1;
    if (muxer->wantsGlobalHeader())
        encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    av_dict_set(&options, "preset", presetFor(s), 0);
    if (s.codec == VideoCodec::H264 && s.profileLevel == kVideoProfileH264HighAutoLevel)
        av_dict_set(&options, "profile", "high", 0);
    if (s.codec == VideoCodec::HEVC)
        av_dict_set(&options, "x265-params",
                    s.allowFrameReordering ? "log-level=error" : "log-level=error:bframes=0", 0);
    const int rc = avcodec_open2(encoder.get(), codec, &options);
    av_dict_free(&options);
    if (rc < 0)
        return WriterErrors::encoderFailed(QStringLiteral("video"), rc);

    m_picturePool.reset(av_buffer_pool_init(pictureSize(s.width, s.height), nullptr));
    if (!m_picturePool)
        return WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM));
    m_stream = muxer->addStream(*encoder);
    if (m_stream < 0)
        return WriterErrors::other(QStringLiteral("Couldn't add the video track to the movie."));
    m_encoder = std::move(encoder);
    m_muxer = muxer;
    return std::nullopt;
}

bool FfmpegVideoInput::admits(const SampleBuffer& sample) {
    const VideoFormat* format = sample.videoFormat();
    if (!format || format->pixelFormat != kPixelFormatBGRA || format->width != m_settings.width ||
        format->height != m_settings.height || format->bytesPerRow < format->width * 4)
        return false;
    const auto& planes = sample.payload()->planes();
    if (planes.empty() || !planes.front().data ||
        planes.front().size < size_t(format->bytesPerRow) * (format->height - 1) + size_t(format->width) * 4)
        return false;
    // Frames must move forward in time; an earlier or repeated time is refused.
    const MediaTime pts = sample.presentationTimeStamp();
    if (!pts.isValid() || (m_lastAdmittedPTS.isValid() && pts <= m_lastAdmittedPTS))
        return false;
    m_lastAdmittedPTS = pts;
    return true;
}

ffmpeg::FramePtr FfmpegVideoInput::makeFrame() {
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->buf[0] = av_buffer_pool_get(m_picturePool.get());
    if (!frame->buf[0])
        return nullptr;
    const int w = m_settings.width;
    const int h = m_settings.height;
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = w;
    frame->height = h;
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = lumaStride(w);
    frame->data[1] = frame->data[0] + size_t(lumaStride(w)) * h;
    frame->linesize[1] = chromaStride(w);
    frame->data[2] = frame->data[1] + size_t(chromaStride(w)) * ((h + 1) / 2);
    frame->linesize[2] = chromaStride(w);
    return frame;
}

void FfmpegVideoInput::encode(const SampleBuffer& sample, const Timeline& timeline) {
    const MediaTime sinceStart = sample.presentationTimeStamp() - timeline.start;
    if (!sinceStart.isValid())
        return;
    const int64_t pts = sinceStart.convertScale(kTimescale).value;
    // Frames before the session's start or at or after its end are not part of the file.
    if (pts < 0 || pts <= m_lastPTS)
        return;
    if (timeline.end.isValid() && pts >= (timeline.end - timeline.start).convertScale(kTimescale).value)
        return;

    ffmpeg::FramePtr frame = makeFrame();
    if (!frame) {
        fail(WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM)));
        return;
    }
    const VideoFormat& format = *sample.videoFormat();
    const MediaPayload::Plane& plane = sample.payload()->planes().front();
    libyuv::ARGBToI420(plane.data, format.bytesPerRow, frame->data[0], frame->linesize[0], frame->data[1],
                       frame->linesize[1], frame->data[2], frame->linesize[2], format.width, format.height);
    frame->pts = pts;
    m_lastPTS = pts;
    sendFrame(frame.get(), timeline);
}

void FfmpegVideoInput::sendFrame(AVFrame* frame, const Timeline& timeline) {
    int rc = avcodec_send_frame(m_encoder.get(), frame);
    if (rc < 0) {
        fail(WriterErrors::encoderFailed(QStringLiteral("video"), rc));
        return;
    }
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            fail(WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM)));
            return;
        }
        rc = avcodec_receive_packet(m_encoder.get(), packet.get());
        if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF)
            return;
        if (rc < 0) {
            fail(WriterErrors::encoderFailed(QStringLiteral("video"), rc));
            return;
        }
        takePacket(std::move(packet), timeline);
    }
}

void FfmpegVideoInput::takePacket(ffmpeg::PacketPtr packet, const Timeline& timeline) {
    if (timeline.end.isValid() &&
        packet->pts >= (timeline.end - timeline.start).convertScale(kTimescale).value)
        return;
    m_held.push_back(std::move(packet));
    while (m_held.size() >= 2 && m_held.back()->dts - m_held.front()->dts > kHoldBack)
        writeOldestHeld();
}

void FfmpegVideoInput::writeOldestHeld() {
    // Each frame lasts until the next one; only the last one's length is set in `flush`.
    ffmpeg::PacketPtr packet = std::move(m_held.front());
    m_held.pop_front();
    if (!m_held.empty())
        packet->duration = m_held.front()->dts - packet->dts;
    m_muxer->write(m_stream, *packet);
}

void FfmpegVideoInput::flush(const Timeline& timeline) {
    if (!m_encoder)
        return;
    sendFrame(nullptr, timeline);
    if (timeline.end.isValid()) {
        const int64_t end = (timeline.end - timeline.start).convertScale(kTimescale).value;
        while (!m_held.empty() && m_held.back()->pts >= end)
            m_held.pop_back();
    }
    if (m_held.empty() || !writing())
        return;
    // The last frame lasts until the session's end, or one nominal frame when there is none.
    ffmpeg::PacketPtr& last = m_held.back();
    last->duration = kTimescale / m_settings.expectedSourceFrameRate;
    if (timeline.end.isValid()) {
        const int64_t end = (timeline.end - timeline.start).convertScale(kTimescale).value;
        if (end > last->pts)
            last->duration = end - last->pts;
    }
    while (!m_held.empty())
        writeOldestHeld();
}
