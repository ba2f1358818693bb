#include "platform/writer/FfmpegVideoInput.h"

#include "platform/writer/MovieMuxer.h"
#include "platform/writer/WriterErrors.h"

#include <algorithm>

extern "C" {
#include <libavcodec/avcodec.h>
}

FfmpegVideoInput::FfmpegVideoInput(const VideoEncoderSettings& settings, std::shared_ptr<WriterState> state,
                                   const void* owner, std::shared_ptr<VideoEncoderChooser> chooser)
    : FfmpegWriterInput(MediaType::Video, queuedFrameLimit(settings), std::move(state), owner)
    , m_settings(settings)
    , m_chooser(chooser ? std::move(chooser) : std::make_shared<VideoEncoderChooser>())
    , m_choice{softwareEncoder(settings.codec), {}} {}

FfmpegVideoInput::~FfmpegVideoInput() {
    cancelAndJoin();
}

int64_t FfmpegVideoInput::queuedFrameLimit(const VideoEncoderSettings& settings) {
    const int64_t frameBytes = std::max<int64_t>(int64_t(settings.width) * settings.height * 4, 1);
    return std::clamp<int64_t>(kQueuedBytesLimit / frameBytes, 2, kQueuedFrameLimit);
}

VideoEncoderChoice FfmpegVideoInput::choice() const {
    std::lock_guard lock(m_choiceMutex);
    return m_choice;
}

std::optional<QString> FfmpegVideoInput::unsupportedReason() const {
    const VideoEncoderSettings& s = m_settings;
    // The CPU's encoder is the one every machine must have; a graphics card's only speeds it up.
    const std::string software = softwareEncoder(s.codec).name;
    if (!avcodec_find_encoder_by_name(software.c_str()))
        return QStringLiteral("no %1 encoder").arg(QString::fromStdString(software));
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
    const VideoEncoderChoice choice = m_chooser->choose(m_settings);
    Result<std::unique_ptr<VideoEncoder>> encoder =
        VideoEncoder::open(m_settings, choice.encoder, muxer->wantsGlobalHeader());
    if (!encoder)
        return encoder.error();
    m_stream = muxer->addStream(encoder.value()->context());
    if (m_stream < 0)
        return WriterErrors::other(QStringLiteral("Couldn't add the video track to the movie."));
    m_encoder = std::move(encoder.value());
    m_muxer = muxer;
    std::lock_guard lock(m_choiceMutex);
    m_choice = choice;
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

    const VideoFormat& format = *sample.videoFormat();
    const MediaPayload::Plane& plane = sample.payload()->planes().front();
    m_lastPTS = pts;
    const auto started = std::chrono::steady_clock::now();
    // Taken up within a millisecond of the previous picture: it was waiting for the encoder.
    const bool waited = started - m_lastEncodeEnd < std::chrono::milliseconds(1);
    const int rc = m_encoder->sendPicture(plane.data, format.bytesPerRow, pts);
    if (rc < 0) {
        fail(WriterErrors::encoderFailed(QStringLiteral("video"), rc));
        return;
    }
    receivePackets(timeline);
    m_lastEncodeEnd = std::chrono::steady_clock::now();
    if (waited) {
        ++m_waitedPictures;
        m_waitedTime += m_lastEncodeEnd - started;
    }
}

void FfmpegVideoInput::noteThroughput() {
    if (m_encoder->candidate().kind != VideoEncoderKind::Software || m_waitedPictures < kThroughputPictures)
        return;
    const double seconds = std::chrono::duration<double>(m_waitedTime).count();
    if (seconds > 0)
        m_chooser->noteTakeThroughput(m_settings, double(m_waitedPictures) / seconds);
}

void FfmpegVideoInput::receivePackets(const Timeline& timeline) {
    for (;;) {
        ffmpeg::PacketPtr packet(av_packet_alloc());
        if (!packet) {
            fail(WriterErrors::encoderFailed(QStringLiteral("video"), AVERROR(ENOMEM)));
            return;
        }
        const int rc = m_encoder->receivePacket(packet.get());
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
    noteThroughput();
    if (const int rc = m_encoder->sendEnd(); rc < 0) {
        fail(WriterErrors::encoderFailed(QStringLiteral("video"), rc));
        return;
    }
    receivePackets(timeline);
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
