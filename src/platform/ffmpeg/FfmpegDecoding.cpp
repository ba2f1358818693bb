/*
 * Covers the reading side of a movie: opening the container, opening a decoder for one of its
 * streams, pulling out frames, and turning sound into float stereo and timestamps into seconds. A
 * caller opens the input first, since the decoder is set up from a stream of it, then feeds
 * packets to the decoder itself and drains it through the frame loop. Nothing is kept between
 * calls; all state lives in the handles passed in and out.
 */
#include "platform/ffmpeg/FfmpegDecoding.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libswresample/swresample.h>
}

namespace ffmpeg {

InputPtr openInput(const QString& path, int* error) {
    AVFormatContext* raw = nullptr;
    int result = avformat_open_input(&raw, path.toUtf8().constData(), nullptr, nullptr);
    if (result < 0) {
        *error = result;
        return nullptr;
    }
    // Owned from here on, so a failure to read the stream facts closes the input on return.
    InputPtr input(raw);
    result = avformat_find_stream_info(input.get(), nullptr);
    if (result < 0) {
        *error = result;
        return nullptr;
    }
    *error = 0;
    return input;
}

CodecPtr openDecoder(const AVStream* stream, int threads, int* error) {
    const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
    if (!codec) {
        *error = AVERROR_DECODER_NOT_FOUND;
        return nullptr;
    }
    CodecPtr decoder(avcodec_alloc_context3(codec));
    if (!decoder) {
        *error = AVERROR(ENOMEM);
        return nullptr;
    }
    if (int code = avcodec_parameters_to_context(decoder.get(), stream->codecpar); code < 0) {
        *error = code;
        return nullptr;
    }
    // The time base and the thread count must be in place before the codec is opened.
    decoder->pkt_timebase = stream->time_base;
    decoder->thread_count = threads;
    if (int code = avcodec_open2(decoder.get(), codec, nullptr); code < 0) {
        *error = code;
        return nullptr;
    }
    *error = 0;
    return decoder;
}

CodecPtr openAudioDecoder(const AVStream* stream) {
    int ignored = 0;
    return openDecoder(stream, 1, &ignored);
}

bool receiveFrames(AVCodecContext* decoder, AVFrame* frame, const std::function<bool(AVFrame*)>& onFrame) {
    // Any negative result ends the loop, be it a need for input, the end of the stream or a
    // decoding error, and all of these return true.
    while (avcodec_receive_frame(decoder, frame) >= 0) {
        const bool more = onFrame(frame);
        av_frame_unref(frame);
        if (!more)
            return false;
    }
    return true;
}

SwrPtr stereoFloatResampler(const AVCodecContext* decoder, int rate) {
    AVChannelLayout source{}; // copying into it first frees what it holds
    // A layout of unspecified order carries only a channel count, so the usual layout for that
    // count is assumed: 2 channels become stereo.
    if (decoder->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC)
        av_channel_layout_default(&source, decoder->ch_layout.nb_channels);
    else
        av_channel_layout_copy(&source, &decoder->ch_layout);
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    SwrContext* raw = nullptr;
    const int code = swr_alloc_set_opts2(&raw, &stereo, AV_SAMPLE_FMT_FLT, rate, &source, decoder->sample_fmt,
                                         decoder->sample_rate, 0, nullptr);
    // The resampler keeps its own copy of the layout, so this one is released whether or not the
    // call succeeded.
    av_channel_layout_uninit(&source);
    SwrPtr resampler(raw);
    if (code < 0 || swr_init(resampler.get()) < 0)
        return nullptr;
    return resampler;
}

int resampleStereo(SwrContext* resampler, const AVFrame& frame, std::vector<float>& out) {
    const int capacity = swr_get_out_samples(resampler, frame.nb_samples);
    if (capacity <= 0)
        return 0;
    // Sized for the most that may come out, two floats per frame: a capacity of 1024 gives 2048
    // floats. Only the first returned count times two hold sound; the vector is not shrunk to it.
    out.resize(size_t(capacity) * 2);
    auto* data = reinterpret_cast<uint8_t*>(out.data());
    const int produced = swr_convert(resampler, &data, capacity,
                                     const_cast<const uint8_t**>(frame.extended_data), frame.nb_samples);
    return std::max(0, produced);
}

int64_t framePts(const AVFrame& frame) {
    return frame.best_effort_timestamp != AV_NOPTS_VALUE ? frame.best_effort_timestamp : frame.pts;
}

// The pts must be a real one, not AV_NOPTS_VALUE. With a time base of 1/90000, pts 180000 is 2 s;
// a container start of 500000 microseconds makes that 1.5 s.
double movieSeconds(const AVFormatContext* input, const AVStream* stream, int64_t pts) {
    double seconds = pts * av_q2d(stream->time_base);
    if (input->start_time != AV_NOPTS_VALUE)
        seconds -= input->start_time / double(AV_TIME_BASE);
    return seconds;
}

} // namespace ffmpeg
