/*
 * Reads a finished movie back through FFmpeg and turns it into plain values that tests can
 * compare. probeMovie demuxes without decoding: it copies each stream's parameters, then walks the
 * packets once and files their times under the stream they belong to. decodeAudio and
 * decodeFirstLuma open the file again for themselves and run one stream through a decoder, so no
 * state is shared between calls. onsetSeconds and rms then work on the decoded samples alone.
 */
#include "MovieProbe.h"

#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegHandles.h"

#include <QFile>

#include <cmath>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/avutil.h>
}

namespace {

using ffmpeg::InputPtr;

InputPtr openInput(const QString& path, std::string* error) {
    int rc = 0;
    InputPtr context = ffmpeg::openInput(path, &rc);
    if (!context && error)
        *error = ffmpeg::errorText(rc).toStdString();
    return context;
}

// Converts a timestamp to seconds by its time base: 1001 in units of 1/30000 gives about 0.0334. A
// timestamp the file doesn't carry becomes NaN, which compares unequal to everything, itself
// included, so test for it with std::isnan.
double seconds(int64_t t, AVRational base) {
    return t == AV_NOPTS_VALUE ? NAN : double(t) * av_q2d(base);
}

} // namespace

const ProbedStream* ProbedMovie::firstOf(const std::string& mediaType) const {
    for (const ProbedStream& s : streams) {
        if (s.mediaType == mediaType)
            return &s;
    }
    return nullptr;
}

std::optional<ProbedMovie> probeMovie(const QString& path, std::string* error) {
    InputPtr context = openInput(path, error);
    if (!context)
        return std::nullopt;
    ProbedMovie movie;
    movie.format = context->iformat->name;
    // The container's own duration isn't counted in a stream's time base but in AV_TIME_BASE
    // units, which are microseconds: 2500000 becomes 2.5.
    movie.duration = seconds(context->duration, AVRational{1, AV_TIME_BASE});
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVStream* st = context->streams[i];
        const AVCodecParameters* par = st->codecpar;
        ProbedStream s;
        s.mediaType =
            av_get_media_type_string(par->codec_type) ? av_get_media_type_string(par->codec_type) : "";
        s.codec = avcodec_get_name(par->codec_id);
        s.width = par->width;
        s.height = par->height;
        const char* profile = avcodec_profile_name(par->codec_id, par->profile);
        s.profile = profile ? profile : "";
        s.videoDelay = par->video_delay;
        s.channels = par->ch_layout.nb_channels;
        s.sampleRate = par->sample_rate;
        s.startTime = seconds(st->start_time, st->time_base);
        s.duration = seconds(st->duration, st->time_base);
        // Streams are added in the container's order, so a packet's stream_index can be used
        // directly as an index into movie.streams in the loop below.
        movie.streams.push_back(s);
    }
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        const AVRational base = context->streams[packet->stream_index]->time_base;
        movie.streams[packet->stream_index].packets.push_back(
            ProbedPacket{seconds(packet->pts, base), seconds(packet->dts, base),
                         seconds(packet->duration, base), (packet->flags & AV_PKT_FLAG_KEY) != 0});
        // The packet object is reused for the next read, so the data it refers to has to be
        // released on each turn.
        av_packet_unref(packet.get());
    }
    return movie;
}

std::vector<float> decodeAudio(const QString& path, int streamIndex) {
    std::vector<float> samples;
    InputPtr context = openInput(path, nullptr);
    if (!context || streamIndex < 0 || streamIndex >= int(context->nb_streams))
        return samples;
    const AVCodecParameters* par = context->streams[streamIndex]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffmpeg::CodecPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), par);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return samples;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    // Takes out the frames the decoder has ready. It stops at any negative result, which covers
    // both "needs more input" and "end of stream".
    const auto drain = [&] {
        while (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            const bool planar = av_sample_fmt_is_planar(AVSampleFormat(frame->format));
            const int channels = frame->ch_layout.nb_channels;
            // The samples are read as 32-bit floats without conversion, so the decoder has to
            // produce a float format.
            const float* data = reinterpret_cast<const float*>(frame->data[0]);
            // In a planar format data[0] holds the first channel by itself. In a packed one the
            // channels alternate, so for stereo the first channel's sample 5 is at index 10.
            for (int i = 0; i < frame->nb_samples; ++i)
                samples.push_back(planar ? data[i] : data[i * channels]);
            av_frame_unref(frame.get());
        }
    };
    while (av_read_frame(context.get(), packet.get()) >= 0) {
        if (packet->stream_index == streamIndex) {
            avcodec_send_packet(decoder.get(), packet.get());
            // Emptying the decoder after each packet leaves it able to accept the next one.
            drain();
        }
        av_packet_unref(packet.get());
    }
    // A null packet tells the decoder that the input has ended. It then gives up the frames it was
    // still holding, which would otherwise be missing from the end of the result.
    avcodec_send_packet(decoder.get(), nullptr);
    drain();
    return samples;
}

std::vector<uint8_t> decodeFirstLuma(const QString& path, int* width, int* height) {
    std::vector<uint8_t> luma;
    InputPtr context = openInput(path, nullptr);
    if (!context)
        return luma;
    const int index = av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return luma;
    const AVCodecParameters* par = context->streams[index]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(par->codec_id);
    ffmpeg::CodecPtr decoder(avcodec_alloc_context3(codec));
    avcodec_parameters_to_context(decoder.get(), par);
    if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
        return luma;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    bool sentEnd = false;
    // Asks for a frame before feeding more input, because a decoder may need several packets
    // before its first frame comes out. Width and height are written just when a frame arrives; on
    // the other returns they keep the caller's values.
    for (;;) {
        if (avcodec_receive_frame(decoder.get(), frame.get()) >= 0) {
            *width = frame->width;
            *height = frame->height;
            // Rows in the frame can be padded. With a width of 320 and a linesize of 384, each
            // step moves 384 bytes but copies 320, which leaves the result packed.
            for (int y = 0; y < frame->height; ++y)
                luma.insert(luma.end(), frame->data[0] + y * frame->linesize[0],
                            frame->data[0] + y * frame->linesize[0] + frame->width);
            return luma;
        }
        // The end was already signalled and still no frame came, so the stream holds none that can
        // be decoded.
        if (sentEnd)
            return luma;
        if (av_read_frame(context.get(), packet.get()) < 0) {
            avcodec_send_packet(decoder.get(), nullptr);
            sentEnd = true;
            continue;
        }
        if (packet->stream_index == index)
            avcodec_send_packet(decoder.get(), packet.get());
        av_packet_unref(packet.get());
    }
}

// The index of the first loud enough sample divided by the rate: sample 480 at 48000 Hz gives
// 0.01. The sign is ignored, so a negative peak counts too.
double onsetSeconds(const std::vector<float>& samples, int rate, float threshold) {
    for (size_t i = 0; i < samples.size(); ++i) {
        if (std::fabs(samples[i]) >= threshold)
            return double(i) / rate;
    }
    return -1;
}

// The range is cut off at the end of the samples and the mean is taken over those really read. The
// samples 3 and 4 give sqrt(25 / 2), about 3.54; a range that starts past the end gives 0.
double rms(const std::vector<float>& samples, size_t from, size_t count) {
    double sum = 0;
    size_t n = 0;
    for (size_t i = from; i < samples.size() && i < from + count; ++i, ++n)
        sum += double(samples[i]) * samples[i];
    return n ? std::sqrt(sum / n) : 0;
}
