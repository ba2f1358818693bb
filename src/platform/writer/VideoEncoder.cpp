#include "platform/writer/VideoEncoder.h"

#include "platform/writer/WriterErrors.h"

#include <libyuv/convert_from_argb.h>

#include <QDir>
#include <QFile>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <thread>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/buffer.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/hwcontext.h>
#include <libavutil/macros.h>
#include <libavutil/opt.h>
}

namespace {

// Row strides of the 4:2:0 pictures handed to the encoder, aligned for its SIMD loads.
constexpr int kStrideAlignment = 64;
// Surfaces the VAAPI encoder may hold at once: its reference and reconstructed pictures plus a
// few in flight; FFmpeg's own tools use 20 as well.
constexpr int kDeviceSurfaces = 20;

int lumaStride(int width) {
    return FFALIGN(width, kStrideAlignment);
}
int chromaStride(int width) {
    return FFALIGN((width + 1) / 2, kStrideAlignment);
}
// I420 (three planes) and NV12 (luma, then interleaved chroma) fit in the same buffer.
size_t pictureSize(int width, int height) {
    return size_t(lumaStride(width)) * height + 2 * size_t(chromaStride(width)) * ((height + 1) / 2) +
           AV_INPUT_BUFFER_PADDING_SIZE;
}

// The kernel's render nodes, in order; VAAPI is tried on the first one that exists.
QString firstRenderNode() {
    const QStringList nodes =
        QDir(QStringLiteral("/dev/dri"))
            .entryList({QStringLiteral("renderD*")}, QDir::System | QDir::Files, QDir::Name);
    return nodes.isEmpty() ? QString() : QStringLiteral("/dev/dri/") + nodes.front();
}

void setCommonOptions(AVCodecContext& encoder, const VideoEncoderSettings& s, int timescale) {
    encoder.width = s.width;
    encoder.height = s.height;
    encoder.time_base = AVRational{1, timescale};
    encoder.framerate = AVRational{s.expectedSourceFrameRate, 1};
    encoder.bit_rate = std::llround(s.averageBitRate);
    // A real-time stream: peaks of up to 1.5 × the average, smoothed over two seconds.
    encoder.rc_max_rate = encoder.bit_rate * 3 / 2;
    encoder.rc_buffer_size = static_cast<int>(std::min<int64_t>(encoder.bit_rate * 2, INT32_MAX));
    encoder.gop_size = s.maxKeyFrameInterval;
    if (!s.allowFrameReordering)
        encoder.max_b_frames = 0;
    // libyuv's BGRA to 4:2:0 conversion uses the BT.601 matrix with video range; the pixels
    // themselves are sRGB.
    encoder.color_range = AVCOL_RANGE_MPEG;
    encoder.colorspace = AVCOL_SPC_SMPTE170M;
    encoder.color_primaries = AVCOL_PRI_BT709;
    encoder.color_trc = AVCOL_TRC_IEC61966_2_1;
}

void setSoftwareOptions(AVCodecContext& encoder, AVDictionary** options, const VideoEncoderSettings& s) {
    encoder.pix_fmt = AV_PIX_FMT_YUV420P;
    // libx264's own choice (1.5 threads per core) costs memory for nothing: each thread holds
    // about 21 MB at 1080p. Measured at 1080p60 full motion, two or three threads keep every
    // frame on two cores and on fifteen (127 MB and 148 MB peak, against 210 MB with six), so
    // one per core, at most three. libx265 runs its own thread pools.
    encoder.thread_count = s.codec == VideoCodec::HEVC
                               ? 0
                               : static_cast<int>(std::clamp(std::thread::hardware_concurrency(), 1u, 3u));
    av_dict_set(options, "preset", VideoEncoder::softwarePreset(s), 0);
    if (s.codec == VideoCodec::H264 && s.profileLevel == kVideoProfileH264HighAutoLevel)
        av_dict_set(options, "profile", "high", 0);
    if (s.codec == VideoCodec::HEVC)
        av_dict_set(options, "x265-params",
                    s.allowFrameReordering ? "log-level=error" : "log-level=error:bframes=0", 0);
}

// Without its driver library a device encoder fails its open with a line on stderr, which a
// machine without that card need not see.
bool libraryLoads(const std::string& name) {
    void* library = dlopen(name.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!library)
        return false;
    dlclose(library);
    return true;
}

// NVENC's own options, set on the encoder's private part: one this build does not know is
// left at its default, a value it refuses fails the open.
int setNvencOptions(AVCodecContext& encoder, const VideoEncoderSettings& s) {
    // NVENC takes the CPU's pictures and uploads them itself.
    encoder.pix_fmt = AV_PIX_FMT_YUV420P;
    const std::pair<const char*, const char*> options[] = {
        {"preset", "p4"},
        {"tune", "ll"},
        {"rc", "vbr"},
        {"profile", s.codec == VideoCodec::H264 ? "high" : "main"}};
    for (const auto& [key, value] : options) {
        const int rc =
            encoder.priv_data ? av_opt_set(encoder.priv_data, key, value, 0) : AVERROR_OPTION_NOT_FOUND;
        if (rc < 0 && rc != AVERROR_OPTION_NOT_FOUND)
            return rc;
    }
    return 0;
}

void setVaapiOptions(AVCodecContext& encoder, AVDictionary** options, const VideoEncoderSettings& s) {
    encoder.pix_fmt = AV_PIX_FMT_VAAPI;
    encoder.profile = s.codec == VideoCodec::H264 ? FF_PROFILE_H264_HIGH : FF_PROFILE_HEVC_MAIN;
    av_dict_set(options, "rc_mode", "VBR", 0);
}

} // namespace

std::vector<VideoEncoderCandidate> videoEncoderCandidates(VideoCodec codec) {
    const bool hevc = codec == VideoCodec::HEVC;
    return {{VideoEncoderKind::Vaapi, hevc ? "hevc_vaapi" : "h264_vaapi"},
            {VideoEncoderKind::Nvenc, hevc ? "hevc_nvenc" : "h264_nvenc", "libcuda.so.1"},
            softwareEncoder(codec)};
}

VideoEncoderCandidate softwareEncoder(VideoCodec codec) {
    return {VideoEncoderKind::Software, codec == VideoCodec::HEVC ? "libx265" : "libx264"};
}

QString kindName(VideoEncoderKind kind) {
    switch (kind) {
    case VideoEncoderKind::Vaapi:
        return QStringLiteral("VAAPI");
    case VideoEncoderKind::Nvenc:
        return QStringLiteral("NVENC");
    case VideoEncoderKind::Software:
        break;
    }
    return QStringLiteral("CPU");
}

void VideoEncoder::BufferRefDeleter::operator()(AVBufferRef* ref) const {
    av_buffer_unref(&ref);
}

VideoEncoder::VideoEncoder(VideoEncoderCandidate candidate, int width, int height)
    : m_candidate(std::move(candidate))
    , m_width(width)
    , m_height(height) {}

VideoEncoder::~VideoEncoder() = default;

const char* VideoEncoder::softwarePreset(const VideoEncoderSettings& settings) {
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

int VideoEncoder::openDevice() {
    const QString node = firstRenderNode();
    if (node.isEmpty())
        return AVERROR(ENODEV);
    AVBufferRef* device = nullptr;
    int rc = av_hwdevice_ctx_create(&device, AV_HWDEVICE_TYPE_VAAPI, QFile::encodeName(node).constData(),
                                    nullptr, 0);
    if (rc < 0)
        return rc;
    m_device.reset(device);
    m_surfaces.reset(av_hwframe_ctx_alloc(m_device.get()));
    if (!m_surfaces)
        return AVERROR(ENOMEM);
    auto* frames = reinterpret_cast<AVHWFramesContext*>(m_surfaces->data);
    frames->format = AV_PIX_FMT_VAAPI;
    frames->sw_format = AV_PIX_FMT_NV12;
    frames->width = m_width;
    frames->height = m_height;
    frames->initial_pool_size = kDeviceSurfaces;
    return av_hwframe_ctx_init(m_surfaces.get());
}

Result<std::unique_ptr<VideoEncoder>> VideoEncoder::open(const VideoEncoderSettings& settings,
                                                         const VideoEncoderCandidate& candidate,
                                                         bool globalHeader) {
    const QString name = QString::fromStdString(candidate.name);
    if (!candidate.driver.empty() && !libraryLoads(candidate.driver))
        return WriterErrors::other(QStringLiteral("no driver (%1)").arg(QString::fromStdString(candidate.driver)));
    const AVCodec* codec = avcodec_find_encoder_by_name(candidate.name.c_str());
    if (!codec)
        return WriterErrors::encoderMissing(name);
    std::unique_ptr<VideoEncoder> encoder(new VideoEncoder(candidate, settings.width, settings.height));
    encoder->m_context.reset(avcodec_alloc_context3(codec));
    AVCodecContext* context = encoder->m_context.get();
    if (!context)
        return WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM));
    setCommonOptions(*context, settings, kTimescale);
    if (globalHeader)
        context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

    AVDictionary* options = nullptr;
    switch (candidate.kind) {
    case VideoEncoderKind::Software:
        setSoftwareOptions(*context, &options, settings);
        break;
    case VideoEncoderKind::Nvenc:
        if (const int rc = setNvencOptions(*context, settings); rc < 0)
            return WriterErrors::encoderFailed(QStringLiteral("video"), rc);
        break;
    case VideoEncoderKind::Vaapi:
        if (const int rc = encoder->openDevice(); rc < 0)
            return WriterErrors::encoderFailed(QStringLiteral("video"), rc);
        context->hw_frames_ctx = av_buffer_ref(encoder->m_surfaces.get());
        if (!context->hw_frames_ctx)
            return WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM));
        setVaapiOptions(*context, &options, settings);
        break;
    }
    const int rc = avcodec_open2(context, codec, &options);
    av_dict_free(&options);
    if (rc < 0)
        return WriterErrors::encoderFailed(QStringLiteral("video"), rc);
    encoder->m_picturePool.reset(av_buffer_pool_init(pictureSize(settings.width, settings.height), nullptr));
    if (!encoder->m_picturePool)
        return WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM));
    return encoder;
}

ffmpeg::FramePtr VideoEncoder::makeSoftwareFrame() {
    ffmpeg::FramePtr frame(av_frame_alloc());
    if (!frame)
        return nullptr;
    frame->buf[0] = av_buffer_pool_get(m_picturePool.get());
    if (!frame->buf[0])
        return nullptr;
    const bool nv12 = m_candidate.kind == VideoEncoderKind::Vaapi;
    frame->format = nv12 ? AV_PIX_FMT_NV12 : AV_PIX_FMT_YUV420P;
    frame->width = m_width;
    frame->height = m_height;
    frame->data[0] = frame->buf[0]->data;
    frame->linesize[0] = lumaStride(m_width);
    frame->data[1] = frame->data[0] + size_t(lumaStride(m_width)) * m_height;
    if (nv12) {
        frame->linesize[1] = 2 * chromaStride(m_width);
        return frame;
    }
    frame->linesize[1] = chromaStride(m_width);
    frame->data[2] = frame->data[1] + size_t(chromaStride(m_width)) * ((m_height + 1) / 2);
    frame->linesize[2] = chromaStride(m_width);
    return frame;
}

int VideoEncoder::sendPicture(const uint8_t* bgra, int bytesPerRow, int64_t pts) {
    ffmpeg::FramePtr picture = makeSoftwareFrame();
    if (!picture)
        return AVERROR(ENOMEM);
    if (m_candidate.kind != VideoEncoderKind::Vaapi) {
        libyuv::ARGBToI420(bgra, bytesPerRow, picture->data[0], picture->linesize[0], picture->data[1],
                           picture->linesize[1], picture->data[2], picture->linesize[2], m_width, m_height);
        picture->pts = pts;
        return avcodec_send_frame(m_context.get(), picture.get());
    }
    libyuv::ARGBToNV12(bgra, bytesPerRow, picture->data[0], picture->linesize[0], picture->data[1],
                       picture->linesize[1], m_width, m_height);
    ffmpeg::FramePtr surface(av_frame_alloc());
    if (!surface)
        return AVERROR(ENOMEM);
    if (const int rc = av_hwframe_get_buffer(m_surfaces.get(), surface.get(), 0); rc < 0)
        return rc;
    if (const int rc = av_hwframe_transfer_data(surface.get(), picture.get(), 0); rc < 0)
        return rc;
    surface->pts = pts;
    return avcodec_send_frame(m_context.get(), surface.get());
}

int VideoEncoder::sendEnd() {
    return avcodec_send_frame(m_context.get(), nullptr);
}

int VideoEncoder::receivePacket(AVPacket* packet) {
    return avcodec_receive_packet(m_context.get(), packet);
}
