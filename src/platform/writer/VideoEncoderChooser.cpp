#include "platform/writer/VideoEncoderChooser.h"

#include "platform/ffmpeg/FfmpegError.h"

#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

VideoEncoderChooser::VideoEncoderChooser(Candidates candidates)
    : m_candidates(std::move(candidates)) {}

namespace {
std::tuple<int, int, int, int> keyOf(const VideoEncoderSettings& s) {
    return {int(s.codec), s.width, s.height, s.expectedSourceFrameRate};
}
} // namespace

std::optional<VideoEncoderChoice> VideoEncoderChooser::chosen(const VideoEncoderSettings& settings) const {
    std::lock_guard lock(m_mutex);
    if (auto found = m_chosen.find(keyOf(settings)); found != m_chosen.end())
        return found->second;
    return std::nullopt;
}

VideoEncoderChoice VideoEncoderChooser::choose(const VideoEncoderSettings& settings) {
    const Key key = keyOf(settings);
    std::lock_guard lock(m_mutex);
    if (auto found = m_chosen.find(key); found != m_chosen.end())
        return found->second;
    VideoEncoderChoice choice{softwareEncoder(settings.codec), {}};
    for (const VideoEncoderCandidate& candidate : m_candidates(settings.codec)) {
        if (candidate.kind == VideoEncoderKind::Software) {
            choice.encoder = candidate;
            break;
        }
        ++m_probes;
        const std::optional<QString> refusal = probe(settings, candidate);
        if (!refusal) {
            choice.encoder = candidate;
            break;
        }
        choice.passedOver << QStringLiteral("%1: %2").arg(QString::fromStdString(candidate.name), *refusal);
    }
    m_chosen.emplace(key, choice);
    return choice;
}

void VideoEncoderChooser::noteTakeThroughput(const VideoEncoderSettings& settings, double framesPerSecond) {
    std::lock_guard lock(m_mutex);
    m_takeThroughput[keyOf(settings)] = framesPerSecond;
}

std::optional<double> VideoEncoderChooser::lastTakeThroughput(const VideoEncoderSettings& settings) const {
    std::lock_guard lock(m_mutex);
    if (auto found = m_takeThroughput.find(keyOf(settings)); found != m_takeThroughput.end())
        return found->second;
    return std::nullopt;
}

int VideoEncoderChooser::probesRun() const {
    std::lock_guard lock(m_mutex);
    return m_probes;
}

std::optional<QString> VideoEncoderChooser::probe(const VideoEncoderSettings& settings,
                                                  const VideoEncoderCandidate& candidate) {
    Result<std::unique_ptr<VideoEncoder>> opened = VideoEncoder::open(settings, candidate, true);
    if (!opened)
        return opened.error().message;
    VideoEncoder& encoder = *opened.value();
    // A mid-grey picture: enough for the device to prove it encodes at this size.
    const int bytesPerRow = settings.width * 4;
    const std::vector<uint8_t> picture(size_t(bytesPerRow) * settings.height, 0x80);
    const int64_t step = encoder.context().time_base.den / std::max(settings.expectedSourceFrameRate, 1);
    int packets = 0;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    if (!packet)
        return QStringLiteral("out of memory");
    const auto drain = [&]() -> int {
        for (;;) {
            const int rc = encoder.receivePacket(packet.get());
            if (rc < 0)
                return rc == AVERROR(EAGAIN) || rc == AVERROR_EOF ? 0 : rc;
            ++packets;
            av_packet_unref(packet.get());
        }
    };
    for (int i = 0; i < kProbePictures; ++i) {
        int rc = encoder.sendPicture(picture.data(), bytesPerRow, i * step);
        if (rc >= 0)
            rc = drain();
        if (rc < 0)
            return ffmpeg::errorText(rc);
    }
    int rc = encoder.sendEnd();
    if (rc >= 0)
        rc = drain();
    if (rc < 0)
        return ffmpeg::errorText(rc);
    if (packets == 0)
        return QStringLiteral("no pictures came out");
    return std::nullopt;
}
