/*
 * Cuts incoming stereo samples into overlapping segments, encodes them in parallel and passes the
 * packets to the sink in stream order. add() buffers samples until a segment and the sound after
 * it are complete, launch() starts a thread for it, and handOn() waits for the oldest one and
 * delivers its packets on the caller's thread. open() must succeed before add(), since the frame
 * size comes from the encoder it opens, and finish() comes last. The threads work on their own
 * copies and share no members.
 */
#include "platform/export/SegmentedAacEncoder.h"

#include "platform/ffmpeg/FfmpegError.h"

#include <algorithm>
#include <cstring>
#include <limits>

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

constexpr int kChannels = 2;
// Frames each segment's encoder sees before its first kept frame and after its last: the window
// of a frame spans its neighbour, and the encoder's choice of window shape looks one frame ahead
// and one back, so two frames either side already give the same choices; four leave room.
constexpr int kLeadFrames = 4;
constexpr int kTrailFrames = 4;

// Opens both m_parameters and the encoder of each segment, so that the parameters given out match
// the encoders that make the packets. On failure it fills `error` and returns null.
CodecPtr openEncoder(const SegmentedAacEncoder::Settings& settings, std::optional<Error>* error) {
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
    if (!codec) {
        *error = Error::lumora(QStringLiteral("No AAC encoder is available."));
        return nullptr;
    }
    CodecPtr encoder(avcodec_alloc_context3(codec));
    AVCodecContext* e = encoder.get();
    e->sample_fmt = AV_SAMPLE_FMT_FLTP;
    e->sample_rate = settings.rate;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&e->ch_layout, &stereo);
    e->bit_rate = settings.bitRate;
    // The fast coder takes about half the time of the default one on voice and noise-like
    // sound; at this bit rate the difference is hard to hear.
    av_opt_set(e->priv_data, "aac_coder", "fast", 0);
    // One tick per sample: timestamps are sample positions and compare directly with a segment's
    // keep range.
    e->time_base = AVRational{1, settings.rate};
    if (settings.globalHeader)
        e->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
    if (int code = avcodec_open2(e, codec, nullptr); code < 0) {
        *error = Error::lumora(QStringLiteral("Could not start the AAC encoder: %1").arg(errorText(code)));
        return nullptr;
    }
    return encoder;
}

std::optional<Error> receive(AVCodecContext* encoder, int64_t keepFrom, int64_t keepTo,
                             std::vector<PacketPtr>& packets) {
    for (;;) {
        PacketPtr packet = makePacket();
        const int code = avcodec_receive_packet(encoder, packet.get());
        // Wanting more input and being fully drained are both normal ends here.
        if (code == AVERROR(EAGAIN) || code == AVERROR_EOF)
            return std::nullopt;
        if (code < 0)
            return Error::lumora(QStringLiteral("The AAC encoder failed: %1").arg(errorText(code)));
        // Packets from the lead and trail frames are dropped; the neighbouring segment keeps its
        // own encoding of that stretch.
        if (packet->pts >= keepFrom && packet->pts < keepTo)
            packets.push_back(std::move(packet));
    }
}

} // namespace

// After an early error some segments may still be encoding, and none of them may outlive this
// object.
SegmentedAacEncoder::~SegmentedAacEncoder() {
    for (std::future<Encoded>& running : m_running)
        running.wait();
}

int64_t SegmentedAacEncoder::frameSamples() const {
    return m_parameters->frame_size;
}

std::optional<Error> SegmentedAacEncoder::open(const Settings& settings) {
    m_settings = settings;
    std::optional<Error> error;
    m_parameters = openEncoder(settings, &error);
    // Segments are measured in frames: with a size of 0 the loop in add() would never advance.
    if (m_parameters && m_parameters->frame_size <= 0)
        return Error::lumora(QStringLiteral("The AAC encoder takes no fixed frame size."));
    return error;
}

std::optional<Error> SegmentedAacEncoder::add(const float* samples, int64_t frames) {
    m_pending.insert(m_pending.end(), samples, samples + frames * kChannels);
    // With 1024-sample frames and the default settings, the first segment starts once 266,240
    // samples per channel are in, and keeps packets stamped below 262,144. The second reads from
    // 258,048 to 528,384 and keeps 262,144 to 524,288.
    const int64_t length = m_settings.segmentFrames * frameSamples();
    const int64_t trail = kTrailFrames * frameSamples();
    const int64_t lead = kLeadFrames * frameSamples();
    // A segment starts once the sound after it is in as well.
    while (m_pendingFirst + int64_t(m_pending.size() / kChannels) >= m_nextSegment + length + trail) {
        const int64_t first = std::max<int64_t>(0, m_nextSegment - lead);
        const int64_t last = m_nextSegment + length + trail;
        Segment segment;
        segment.first = first;
        // The encoder's priming packet is stamped before zero, so the first segment has no lower
        // limit.
        segment.keepFrom = m_nextSegment == 0 ? std::numeric_limits<int64_t>::min() : m_nextSegment;
        segment.keepTo = m_nextSegment + length;
        const auto from = m_pending.begin() + (first - m_pendingFirst) * kChannels;
        segment.samples.assign(from, m_pending.begin() + (last - m_pendingFirst) * kChannels);
        m_nextSegment += length;
        // What the next segment reads first stays.
        const int64_t keep = m_nextSegment - lead;
        // Needs segmentFrames to be at least kLeadFrames, or `keep` would fall before the buffer's
        // start after the first segment.
        m_pending.erase(m_pending.begin(), m_pending.begin() + (keep - m_pendingFirst) * kChannels);
        m_pendingFirst = keep;
        // With all places taken, this blocks the caller until the oldest segment is done, which
        // bounds the threads and the buffered sound and keeps the packets in order.
        if (m_running.size() >= size_t(m_settings.parallel))
            if (auto error = handOn(m_running.front()))
                return error;
        launch(std::move(segment));
    }
    return std::nullopt;
}

// Call once, after the last add(): m_pending is emptied while m_pendingFirst stays, so samples
// added later would get wrong positions.
std::optional<Error> SegmentedAacEncoder::finish() {
    Segment segment;
    segment.first = m_pendingFirst;
    segment.keepFrom = m_nextSegment == 0 ? std::numeric_limits<int64_t>::min() : m_nextSegment;
    // No upper limit: the last segment also keeps what its encoder releases when it is drained.
    segment.keepTo = std::numeric_limits<int64_t>::max();
    segment.samples = std::move(m_pending);
    m_pending.clear();
    launch(std::move(segment));
    while (!m_running.empty())
        if (auto error = handOn(m_running.front()))
            return error;
    return std::nullopt;
}

void SegmentedAacEncoder::launch(Segment segment) {
    // The async policy forces a separate thread; the default one could put the work off until
    // get(). Settings and samples are captured by value, so the thread does not touch this object.
    m_running.push_back(std::async(std::launch::async, [settings = m_settings, segment = std::move(segment)] {
        return encode(settings, segment);
    }));
}

std::optional<Error> SegmentedAacEncoder::handOn(std::future<Encoded>& running) {
    // Take the result before popping: `running` refers to the front element, which pop_front()
    // destroys.
    Encoded encoded = running.get();
    m_running.pop_front();
    if (encoded.error)
        return encoded.error;
    for (PacketPtr& packet : encoded.packets)
        if (auto error = m_sink(packet.get()))
            return error;
    return std::nullopt;
}

SegmentedAacEncoder::Encoded SegmentedAacEncoder::encode(const Settings& settings, const Segment& segment) {
    Encoded encoded;
    CodecPtr encoder = openEncoder(settings, &encoded.error);
    if (!encoder)
        return encoded;
    AVCodecContext* e = encoder.get();
    FramePtr frame = makeFrame();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = settings.rate;
    av_channel_layout_copy(&frame->ch_layout, &e->ch_layout);
    frame->nb_samples = e->frame_size;
    if (int code = av_frame_get_buffer(frame.get(), 0); code < 0) {
        encoded.error = Error::lumora(errorText(code));
        return encoded;
    }
    const int64_t total = int64_t(segment.samples.size() / kChannels);
    for (int64_t at = 0; at < total && !encoded.error; at += e->frame_size) {
        // Just the stream's last frame can come up short: 2,500 samples go in as 1024, 1024 and
        // 452.
        const int count = int(std::min<int64_t>(e->frame_size, total - at));
        float* left = reinterpret_cast<float*>(frame->data[0]);
        float* right = reinterpret_cast<float*>(frame->data[1]);
        const float* in = segment.samples.data() + at * kChannels;
        // The encoder takes planar sound, one buffer per channel, while the segment holds left and
        // right in turn.
        for (int i = 0; i < count; ++i) {
            left[i] = in[i * 2];
            right[i] = in[i * 2 + 1];
        }
        frame->nb_samples = count;
        // Stamped with the position in the whole stream, not in the segment, so that receive() can
        // apply the keep range.
        frame->pts = segment.first + at;
        if (int code = avcodec_send_frame(e, frame.get()); code < 0)
            encoded.error = Error::lumora(QStringLiteral("The AAC encoder failed: %1").arg(errorText(code)));
        else
            encoded.error = receive(e, segment.keepFrom, segment.keepTo, encoded.packets);
    }
    if (!encoded.error) {
        // A null frame starts draining: packets held back by the encoder's delay come out now.
        avcodec_send_frame(e, nullptr);
        encoded.error = receive(e, segment.keepFrom, segment.keepTo, encoded.packets);
    }
    return encoded;
}
