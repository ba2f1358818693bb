#include "platform/export/ExportAudioMix.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/export/ExportMuxer.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <algorithm>
#include <cmath>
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

constexpr int kMixRate = ExportAudioMix::kRate;
constexpr int64_t kAacBitRate = 160'000;
// The mix is encoded in segments of this many AAC frames (5.5 s), several at once; a segment's
// samples wait in memory until it is encoded, at most kMaxParallelSegments + 1 of them.
constexpr int kSegmentFrames = 256;
constexpr int kMaxParallelSegments = 6;
// A decoded frame that starts this far from where the track's previous one ended marks a
// stretch the track has nothing for (the take's writer lengthens the sample before it): the
// frames after it go where their own time says. Less is the rounding of a resampler.
constexpr int64_t kGapFrames = kMixRate / 50;

} // namespace

// The timeline is kept by reference and is not filled in yet: the job opens the demuxer later, so
// its values may be read from setUp() on.
ExportAudioMix::ExportAudioMix(const ExportDemuxer& demuxer)
    : m_demuxer(demuxer)
    , m_timeline(demuxer.timeline()) {}

std::optional<Error> ExportAudioMix::setUp(double end) {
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
        if (auto error = input.reader.open(m_demuxer.source(), input.streamIndex, m_timeline))
            return error;
        m_inputs.push_back(std::move(input));
    }
    if (m_inputs.empty())
        return std::nullopt;
    m_mixer = std::make_unique<AudioMixer>(int(m_inputs.size()), AudioMixer::kNoLagLimit);
    const double last = std::min(end, m_timeline.end);
    if (std::isfinite(last))
        m_mixer->setEnd(std::llround((last - m_timeline.start) * kMixRate));
    return std::nullopt;
}

double ExportAudioMix::readEnd() const {
    double end = -std::numeric_limits<double>::infinity();
    for (const Input& input : m_inputs)
        end = std::max(end, input.reader.readEnd());
    return end;
}

std::optional<Error> ExportAudioMix::addStream(ExportMuxer& muxer) {
    m_muxer = &muxer;
    SegmentedAacEncoder::Settings settings;
    settings.rate = kMixRate;
    settings.bitRate = kAacBitRate;
    settings.globalHeader = muxer.wantsGlobalHeader();
    settings.segmentFrames = kSegmentFrames;
    // Leaves one hardware thread free within 2 to 6 segments: 4 threads give 3, 16 give 6. An
    // unknown count is reported as 0 and gives 2.
    settings.parallel = std::clamp(int(std::thread::hardware_concurrency()) - 1, 2, kMaxParallelSegments);
    if (auto error = m_encoder.open(settings))
        return error;
    m_out = muxer.addStream(*m_encoder.parameters());
    return m_out ? std::nullopt : std::optional<Error>(Error::lumora(errorText(AVERROR(ENOMEM))));
}

std::optional<Error> ExportAudioMix::run(const std::function<bool()>& stopped, const ExportProgress& progress) {
    m_progress = progress ? &progress : nullptr;
    while (Input* input = furthestBehind()) {
        if (stopped())
            return std::nullopt;
        if (m_mixer->atEnd())
            break;
        AVPacket* packet = m_packet.get();
        std::optional<Error> error = input->reader.next(packet) ? onPacket(*input, packet) : endInput(*input);
        av_packet_unref(packet);
        if (error)
            return error;
    }
    if (stopped())
        return std::nullopt;
    return finish();
}

// The track whose sound reaches least far on the mix's timeline, or one not read yet.
ExportAudioMix::Input* ExportAudioMix::furthestBehind() {
    Input* behind = nullptr;
    for (Input& input : m_inputs)
        if (!input.finished && (!behind || input.nextPosition < behind->nextPosition))
            behind = &input;
    return behind;
}

std::optional<Error> ExportAudioMix::endInput(Input& input) {
    // Hand out what the decoder still holds.
    avcodec_send_packet(input.decoder.get(), nullptr);
    if (auto error = receive(input))
        return error;
    input.finished = true;
    m_mixer->finish(int(&input - m_inputs.data()));
    return mix();
}

std::optional<Error> ExportAudioMix::finish() {
    for (Input& input : m_inputs)
        if (!input.finished)
            if (auto error = endInput(input))
                return error;
    if (auto error = mix())
        return error;
    m_finishing = true; // every frame is mixed: m_mixedFrames is the end
    return m_encoder.finish();
}

std::optional<Error> ExportAudioMix::onPacket(Input& input, AVPacket* packet) {
    if (avcodec_send_packet(input.decoder.get(), packet) < 0)
        return std::nullopt; // a damaged packet is skipped
    // Taking out every waiting frame after each send leaves the decoder room for the next packet.
    if (auto error = receive(input))
        return error;
    return mix();
}

std::optional<Error> ExportAudioMix::receive(Input& input) {
    AVFrame* frame = m_decoded.get();
    const int index = int(&input - m_inputs.data());
    while (avcodec_receive_frame(input.decoder.get(), frame) >= 0) {
        const int64_t pts =
            frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
        const bool first = input.nextPosition == std::numeric_limits<int64_t>::min();
        if (pts != AV_NOPTS_VALUE || first) {
            const double seconds = pts != AV_NOPTS_VALUE ? m_demuxer.seconds(input.stream, pts) : 0.0;
            const int64_t position = std::llround((seconds - m_timeline.start) * kMixRate);
            if (first || std::abs(position - input.nextPosition) > kGapFrames)
                input.nextPosition = position;
        }
        if (int produced = resampleStereo(input.resampler.get(), *frame, input.converted); produced > 0) {
            m_mixer->add(index, input.nextPosition, input.converted.data(), produced);
            input.nextPosition += produced;
        }
        av_frame_unref(frame);
    }
    return std::nullopt;
}

std::optional<Error> ExportAudioMix::mix() {
    const int64_t readable = m_mixer->readable();
    if (readable <= 0)
        return std::nullopt;
    m_mixed.resize(size_t(readable) * AudioMixer::kChannels);
    const int64_t count = m_mixer->read(m_mixed.data(), readable);
    // Counts stereo frames, not single samples, so 96000 are reported as 2 s.
    m_mixedFrames += count;
    if (m_progress)
        (*m_progress)(double(m_mixedFrames) / kMixRate);
    return m_encoder.add(m_mixed.data(), count);
}

std::optional<Error> ExportAudioMix::write(AVPacket* packet) {
    // The last frame is padded to a whole AAC frame; its duration says where the sound ends, so
    // the track ends with the mix (and with the picture) instead of up to 21 ms past it.
    const AVRational base = m_encoder.parameters()->time_base;
    const int64_t end = av_rescale_q(m_mixedFrames, AVRational{1, kMixRate}, base);
    if (m_finishing && packet->pts != AV_NOPTS_VALUE && packet->pts < end && packet->pts + packet->duration > end)
        packet->duration = end - packet->pts;
    av_packet_rescale_ts(packet, base, m_out->time_base);
    packet->stream_index = m_out->index;
    return m_muxer->write(packet);
}
