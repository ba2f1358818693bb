/*
 * Decodes the packets of the source's audio tracks, resamples them to stereo float and sums them
 * in one mixer, whose output goes through a segmented AAC encoder to the muxer. An input's index
 * in m_inputs is also its source number in the mixer, so the list must not change after setUp().
 * Positions count frames at kMixRate from the start of the exported range. setUp() creates the
 * mixer and addStream() the encoder and output stream that run() relies on, so both come first.
 */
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
// A track with nothing to say for this long (a muted microphone that sends no packets) stops
// holding back the mix of the others.
constexpr int64_t kMaxAudioLag = kMixRate;

} // namespace

// The timeline is kept by reference and is not filled in yet: the job opens the demuxer later, so
// its values may be read from setUp() on.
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
    // The demuxer reads past a range's end, and this end makes the mixer drop the surplus: a range
    // of 2.5 s ends at frame 120000.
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
    // An empty packet ends the loop whatever the reason, so the stop condition is asked again: a
    // stopped export must not flush the decoders and encode the tail.
    if (stopped())
        return std::nullopt;
    return finish();
}

std::optional<Error> ExportAudioMix::finish() {
    // Marking an input finished keeps it from holding back the others, so its last frames must be
    // added first. The single mix() afterwards takes out what remains, before the encoder is told
    // to finish.
    for (Input& input : m_inputs) {
        // Hand out what the decoder still holds.
        avcodec_send_packet(input.decoder.get(), nullptr);
        if (auto error = receive(input))
            return error;
        m_mixer->finish(int(&input - m_inputs.data()));
    }
    if (auto error = mix())
        return error;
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
        if (input.nextPosition == std::numeric_limits<int64_t>::min()) {
            const double seconds = pts != AV_NOPTS_VALUE ? m_demuxer.seconds(input.stream, pts) : 0.0;
            // The first frame's timestamp places the track in the mix: with a range starting at 10
            // s, a frame at 10.5 s lands on 24000 and one at 9.9 s on -4800, before the mix
            // begins. A frame without a timestamp counts as 0 s of the movie.
            input.nextPosition = std::llround((seconds - m_timeline.start) * kMixRate);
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
    // The muxer may change a stream's time base when it writes the header, so the current one is
    // read for each packet.
    av_packet_rescale_ts(packet, m_encoder.parameters()->time_base, m_out->time_base);
    packet->stream_index = m_out->index;
    return m_muxer->write(packet);
}
