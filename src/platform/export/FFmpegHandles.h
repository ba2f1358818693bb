#pragma once

// Owning handles for FFmpeg objects. Private to the platform .cpp files that talk to FFmpeg:
// no header that other layers include may include this one.

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

#include <QString>

#include <memory>
#include <mutex>

namespace ffmpeg {

struct InputDeleter {
    void operator()(AVFormatContext* context) const { avformat_close_input(&context); }
};
struct OutputDeleter {
    void operator()(AVFormatContext* context) const {
        if (context->pb && !(context->oformat->flags & AVFMT_NOFILE))
            avio_closep(&context->pb);
        avformat_free_context(context);
    }
};
struct CodecDeleter {
    void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
    void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
    void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsDeleter {
    void operator()(SwsContext* context) const { sws_freeContext(context); }
};
struct SwrDeleter {
    void operator()(SwrContext* context) const { swr_free(&context); }
};

using InputPtr = std::unique_ptr<AVFormatContext, InputDeleter>;
using OutputPtr = std::unique_ptr<AVFormatContext, OutputDeleter>;
using CodecPtr = std::unique_ptr<AVCodecContext, CodecDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;
using SwsPtr = std::unique_ptr<SwsContext, SwsDeleter>;
using SwrPtr = std::unique_ptr<SwrContext, SwrDeleter>;

inline FramePtr makeFrame() { return FramePtr(av_frame_alloc()); }
inline PacketPtr makePacket() { return PacketPtr(av_packet_alloc()); }

inline QString errorText(int code) {
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

// FFmpeg's informational chatter (muxer passes, encoder statistics) is not for our users;
// errors still reach stderr. A level someone set on purpose is left alone.
inline void quietLogs() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (av_log_get_level() == AV_LOG_INFO)
            av_log_set_level(AV_LOG_ERROR);
    });
}

// Opens a movie for reading and reads its stream facts; null with the error code on failure.
inline InputPtr openInput(const QString& path, int* error) {
    quietLogs();
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (result < 0) {
        *error = result;
        return nullptr;
    }
    InputPtr input(raw);
    result = avformat_find_stream_info(input.get(), nullptr);
    if (result < 0) {
        *error = result;
        return nullptr;
    }
    *error = 0;
    return input;
}

// An opened decoder for an audio stream; null when the stream has no decoder or it does not
// open (such a track is left out rather than failing the whole movie).
inline CodecPtr openAudioDecoder(const AVStream* stream) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec)
        return nullptr;
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder || avcodec_parameters_to_context(decoder.get(), stream->codecpar) < 0)
        return nullptr;
    decoder->pkt_timebase = stream->time_base;
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return nullptr;
    return decoder;
}

// Converts what the decoder gives into interleaved float stereo at the rate; null on failure.
inline SwrPtr stereoFloatResampler(const AVCodecContext* decoder, int rate) {
    AVChannelLayout source{}; // copying into it first frees what it holds
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&source, decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&source, &decoder->ch_layout);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    const int code = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, rate, &source, decoder->sample_fmt,
                                         decoder->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&source);
    SwrPtr resampler(raw);
    if (code < 0 || swr_init(resampler.get()) < 0)
        return nullptr;
    return resampler;
}

// Seconds on the movie's own timeline, which starts where the container starts.
inline double movieSeconds(const AVFormatContext* input, const AVStream* stream, int64_t pts) {
    double seconds = pts * av_q2d(stream->time_base);
    if (input->start_time != AV_NOPTS_VALUE)
        seconds -= input->start_time / double(AV_TIME_BASE);
    return seconds;
}

} // namespace ffmpeg
