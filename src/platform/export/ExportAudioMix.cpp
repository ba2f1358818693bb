#include "platform/export/ExportAudioMix.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/export/ExportMuxer.h"

#include <cmath>

using namespace ffmpeg;

namespace {

constexpr int kMixRate = 48000;
constexpr int64_t kAacBitRate = 160'000;
// A track with nothing to say for this long (a muted microphone that sends no packets) stops
// holding back the mix of the others.
constexpr int64_t kMaxAudioLag = kMixRate;

} // namespace

ExportAudioMix::ExportAudioMix(const ExportDemuxer& demuxer)
    : m_demuxer(demuxer)
    , m_timeline(demuxer.timeline()) {}

void ExportAudioMix::setUp() {
    AVFormatContext* source = m_demuxer.context();
    for (unsigned i = 0; i < source->nb_streams; ++i) {
        AVStream* stream = source->streams[i];
        if (stream->codecpar->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        Input input;
        input.streamIndex = int(i);
        input.stream = stream;
        input.decoder = openAudioDecoder(stream);
        if (!input.decoder)
            continue; // a track we cannot decode is left out rather than failing the export
        input.resampler = stereoFloatResampler(input.decoder.get(), kMixRate);
        if (!input.resampler)
            continue;
        m_inputs.push_back(std::move(input));
    }
    if (m_inputs.empty())
        return;
    m_mixer = std::make_unique<AudioMixer>(int(m_inputs.size()), kMaxAudioLag);
    if (m_timeline.trimmed)
        m_mixer->setEnd(std::llround(m_timeline.total * kMixRate));
}

std::vector<int> ExportAudioMix::streamIndices() const {
    std::vector<int> indices;
    for (const Input& input : m_inputs)
        indices.push_back(input.streamIndex);
    return indices;
}

std::optional<Error> ExportAudioMix::addStream(ExportMuxer& muxer) {
    m_muxer = &muxer;
    const AVCodec* encoder = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!encoder)
        return Error::lumora(QStringLiteral("No AAC encoder is available."));
    m_encoder.reset(avcodec_alloc_context3(encoder));
    AVCodecContext* e = m_encoder.get();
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
    if (muxer.wantsGlobalHeader())
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(e, encoder, nullptr); code < 0)
        return Error::lumora(QStringLiteral("Could not start the AAC encoder: %1").arg(errorText(code)));
    m_out = muxer.addStream();
    avcodec_parameters_from_context(m_out->codecpar, e);
    m_out->time_base = e->time_base;
    m_frame = makeFrame();
    m_frame->format = AV_SAMPLE_FMT_FLTP;
    m_frame->sample_rate = kMixRate;
    av_channel_layout_copy(&m_frame->ch_layout, &stereo);
    m_frame->nb_samples = e->frame_size > 0 ? e->frame_size : 1024;
    if (int code = av_frame_get_buffer(m_frame.get(), 0); code < 0)
        return Error::lumora(errorText(code));
    return std::nullopt;
}

std::optional<Error> ExportAudioMix::run(PacketQueue& queue, const std::function<bool()>& stopped,
                                         const ExportProgress& progress) {
    m_progress = progress ? &progress : nullptr;
    while (PacketQueue::Packet packet = queue.pop()) {
        if (stopped())
            return std::nullopt;
        for (Input& input : m_inputs)
            if (packet->stream_index == input.streamIndex)
                if (auto error = onPacket(input, packet.get()))
                    return error;
    }
    if (stopped())
        return std::nullopt;
    return finish();
}

std::optional<Error> ExportAudioMix::finish() {
    for (Input& input : m_inputs) {
        // Hand out what the decoder still holds.
        avcodec_send_packet(input.decoder.get(), nullptr);
        if (auto error = receive(input))
            return error;
        m_mixer->finish(int(&input - m_inputs.data()));
    }
    if (auto error = mix(true))
        return error;
    if (int code = avcodec_send_frame(m_encoder.get(), nullptr); code < 0)
        return Error::lumora(errorText(code));
    return drainEncoder();
}

std::optional<Error> ExportAudioMix::onPacket(Input& input, AVPacket* packet) {
    if (avcodec_send_packet(input.decoder.get(), packet) < 0)
        return std::nullopt; // a damaged packet is skipped
    if (auto error = receive(input))
        return error;
    return mix(false);
}

std::optional<Error> ExportAudioMix::receive(Input& input) {
    AVFrame* frame = m_decoded.get();
    const int index = int(&input - m_inputs.data());
    while (avcodec_receive_frame(input.decoder.get(), frame) >= 0) {
        const int64_t pts =
            frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        if (input.nextPosition == std::numeric_limits<int64_t>::min()) {
            const double seconds = pts != AV_NOPTS_VALUE ? m_demuxer.seconds(input.stream, pts) : 0.0;
            input.nextPosition = std::llround((seconds - m_timeline.start) * kMixRate);
        }
        const int capacity = swr_get_out_samples(input.resampler.get(), frame->nb_samples);
        if (capacity > 0) {
            input.converted.resize(size_t(capacity) * AudioMixer::kChannels);
            uint8_t* out = reinterpret_cast<uint8_t*>(input.converted.data());
            const int produced =
                swr_convert(input.resampler.get(), &out, capacity,
                            const_cast<const uint8_t**>(frame->extended_data), frame->nb_samples);
            if (produced > 0) {
                m_mixer->add(index, input.nextPosition, input.converted.data(), produced);
                input.nextPosition += produced;
            }
        }
        av_frame_unref(frame);
    }
    return std::nullopt;
}

std::optional<Error> ExportAudioMix::mix(bool final) {
    AVCodecContext* e = m_encoder.get();
    const int frameSize = m_frame->nb_samples;
    while (m_mixer->readable() >= frameSize || (final && m_mixer->readable() > 0)) {
        m_mixed.resize(size_t(frameSize) * AudioMixer::kChannels);
        const int64_t count = m_mixer->read(m_mixed.data(), frameSize);
        if (int code = av_frame_make_writable(m_frame.get()); code < 0)
            return Error::lumora(errorText(code));
        float* left = reinterpret_cast<float*>(m_frame->data[0]);
        float* right = reinterpret_cast<float*>(m_frame->data[1]);
        for (int64_t i = 0; i < count; ++i) {
            left[i] = m_mixed[size_t(i) * 2];
            right[i] = m_mixed[size_t(i) * 2 + 1];
        }
        m_frame->nb_samples = int(count);
        m_frame->pts = m_pts;
        m_pts += count;
        const int code = avcodec_send_frame(e, m_frame.get());
        m_frame->nb_samples = frameSize;
        if (code < 0)
            return Error::lumora(QStringLiteral("The AAC encoder failed: %1").arg(errorText(code)));
        if (auto error = drainEncoder())
            return error;
        if (m_progress)
            (*m_progress)(double(m_pts) / kMixRate);
    }
    return std::nullopt;
}

std::optional<Error> ExportAudioMix::drainEncoder() {
    AVPacket* packet = m_encoded.get();
    while (avcodec_receive_packet(m_encoder.get(), packet) >= 0) {
        av_packet_rescale_ts(packet, m_encoder->time_base, m_out->time_base);
        packet->stream_index = m_out->index;
        if (auto error = m_muxer->write(packet))
            return error;
    }
    return std::nullopt;
}
