#include "platform/export/ExportDemuxer.h"

#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <algorithm>
#include <cmath>
#include <string_view>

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

// Reading that ends this much before the index says the recording ends means the file is cut
// short; less is the rounding of the last packet's duration.
constexpr double kDamageTolerance = 0.25;

} // namespace

std::optional<Error> ExportDemuxer::open(const QString& source, const std::optional<TimeRange>& range) {
    int code = 0;
    m_source = source;
    m_input = ffmpeg::openInput(source, &code);
    if (!m_input)
        return Error::lumora(
            QStringLiteral("Could not open the recording \u201C%1\u201D: %2").arg(source, errorText(code)));
    m_sourceDuration = m_input->duration != AV_NOPTS_VALUE ? m_input->duration / double(AV_TIME_BASE) : 0;
    if (!range) {
        m_timeline.total = m_sourceDuration;
        return std::nullopt;
    }
    m_timeline.trimmed = true;
    m_timeline.start = std::max(0.0, range->start.seconds());
    m_timeline.end = range->end.seconds();
    snapToFrames();
    if (!(m_timeline.end > m_timeline.start))
        return Error::lumora(QStringLiteral("The chosen part of the recording is empty."));
    m_timeline.total = m_timeline.end - m_timeline.start;
    return std::nullopt;
}

// A trim handed over on a grid of its own (the review window's is 1/600 s) falls between the
// source's frames: a cut "at" a key frame would re-encode a sliver of the frame before it, and
// the export would start with a frame a fraction of a millisecond long that players show or skip
// as they please. Both ends move to the nearest start of a frame (or the picture's end).
void ExportDemuxer::snapToFrames() {
    const int index = av_find_best_stream(m_input.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0)
        return;
    const AVStream* stream = m_input->streams[index];
    if ((stream->disposition & AV_DISPOSITION_ATTACHED_PIC) || stream->codecpar->video_delay > 0)
        return; // reordered frames: the index holds decoding times, not where frames show
    std::vector<double> starts;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i)
        if (const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i))
            starts.push_back(seconds(stream, entry->timestamp));
    if (starts.empty())
        return;
    if (const double end = streamEnd(stream); std::isfinite(end))
        starts.push_back(end);
    std::sort(starts.begin(), starts.end());
    const auto nearest = [&](double t) {
        auto after = std::lower_bound(starts.begin(), starts.end(), t);
        if (after == starts.end())
            return t > starts.back() ? t : starts.back();
        if (after == starts.begin())
            return *after;
        return (*after - t) < (t - *(after - 1)) ? *after : *(after - 1);
    };
    const double start = std::max(0.0, nearest(m_timeline.start));
    const double end = nearest(m_timeline.end);
    if (end > start) {
        m_timeline.start = start;
        m_timeline.end = end;
    }
}

double ExportDemuxer::seconds(const AVStream* stream, int64_t stamp) const {
    return movieSeconds(m_input.get(), stream, stamp);
}

// Works from the container's index alone, without reading packets; the result is ascending, and
// empty when the index has no key frames.
std::vector<double> ExportDemuxer::keyFrameSeconds(const AVStream* stream) const {
    std::vector<double> seconds;
    const int count = avformat_index_get_entries_count(stream);
    for (int i = 0; i < count; ++i) {
        const AVIndexEntry* entry = avformat_index_get_entry(const_cast<AVStream*>(stream), i);
        if (entry && (entry->flags & AVINDEX_KEYFRAME))
            seconds.push_back(this->seconds(stream, entry->timestamp));
    }
    std::sort(seconds.begin(), seconds.end());
    return seconds;
}

double ExportDemuxer::streamEnd(const AVStream* stream) const {
    if (stream->duration == AV_NOPTS_VALUE || stream->duration <= 0)
        return std::numeric_limits<double>::infinity();
    const int64_t start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
    return seconds(stream, start + stream->duration);
}

void ExportDemuxer::noteReadEnd(double seconds) {
    m_readEnd = std::max(m_readEnd, seconds);
    m_damaged = endsEarly();
}

std::optional<int64_t> ExportDemuxer::indexedPackets(const AVStream* stream) const {
    // FFmpeg's QuickTime and MP4 demuxer has a comma-separated name that begins with mov, hence
    // the prefix test.
    if (!m_input->iformat || !std::string_view(m_input->iformat->name).starts_with("mov"))
        return std::nullopt;
    return avformat_index_get_entries_count(stream);
}

// Streams may share a queue, as the audio tracks do. The queue is kept as a pointer and must
// outlive the reading.
void ExportDemuxer::route(int streamIndex, PacketQueue& queue, bool byDecodeTime) {
    m_routes.push_back(Route{streamIndex, &queue, byDecodeTime});
}

void ExportDemuxer::seekToRangeStart() {
    if (m_timeline.start <= 0)
        return;
    const double containerStart =
        m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time / double(AV_TIME_BASE) : 0;
    // A seek without a stream index uses the container's clock in microseconds, so the container's
    // start is added back: 10 s with a container start of 0.5 s gives 10500000. Seeking backward
    // lands at or before the target, so decoding can begin ahead of the range.
    const int64_t target = std::llround((m_timeline.start + containerStart) * AV_TIME_BASE);
    // On failure the reading starts at the beginning; the paths skip what lies before the range.
    if (av_seek_frame(m_input.get(), -1, target, AVSEEK_FLAG_BACKWARD) < 0)
        av_seek_frame(m_input.get(), -1, m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time : 0,
                      AVSEEK_FLAG_BACKWARD);
}

std::optional<Error> ExportDemuxer::readPackets(const std::function<bool()>& stopped) {
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        if (std::none_of(m_routes.begin(), m_routes.end(), [&](const Route& r) { return r.streamIndex == int(i); }))
            m_input->streams[i]->discard = AVDISCARD_ALL;
    seekToRangeStart();
    std::optional<Error> readError;
    while (!stopped()) {
        if (std::none_of(m_routes.begin(), m_routes.end(), [](const Route& r) { return r.reading; }))
            break;
        PacketQueue::Packet packet(av_packet_alloc());
        const int code = av_read_frame(m_input.get(), packet.get());
        if (code == AVERROR_EOF) {
            m_damaged = endsEarly();
            break;
        }
        if (code < 0) {
            // A file cut short reads fine up to the cut: keep that much and say so.
            if (m_readEnd > m_timeline.start) {
                m_damaged = true;
                break;
            }
            readError =
                Error::lumora(QStringLiteral("Could not read the recording: %1").arg(errorText(code)));
            break;
        }
        notePacketEnd(*packet);
        auto route = std::find_if(m_routes.begin(), m_routes.end(),
                                  [&](const Route& r) { return r.streamIndex == packet->stream_index; });
        if (route == m_routes.end() || !route->reading)
            continue;
        const int64_t stamp = route->byDecodeTime
                                  ? (packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts)
                                  : (packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts);
        if (stamp != AV_NOPTS_VALUE &&
            seconds(m_input->streams[packet->stream_index], stamp) >= m_timeline.end + kReadPastEnd)
            route->reading = false;
        route->queue->push(std::move(packet));
    }
    closeQueues(readError || stopped());
    return readError;
}

void ExportDemuxer::closeQueues(bool abort) {
    for (Route& route : m_routes)
        abort ? route.queue->abort() : route.queue->close();
}

void ExportDemuxer::notePacketEnd(const AVPacket& packet) {
    const AVStream* stream = m_input->streams[packet.stream_index];
    const int64_t stamp = packet.pts != AV_NOPTS_VALUE ? packet.pts : packet.dts;
    // The maximum is kept because packets of different streams, and reordered pictures, do not end
    // in ascending order.
    if (stamp != AV_NOPTS_VALUE)
        m_readEnd = std::max(m_readEnd, seconds(stream, stamp + std::max<int64_t>(0, packet.duration)));
}

bool ExportDemuxer::endsEarly() const {
    // A range may reach past the recording, so the nearer end counts: for a 60 s recording and a
    // range to 70 s, reading that ends at 59.8 s is complete, at 59.7 s cut short.
    const double expected = std::min(m_timeline.end, m_sourceDuration);
    return m_sourceDuration > 0 && m_readEnd < expected - kDamageTolerance;
}

std::optional<ExportShortfall> ExportDemuxer::shortfall() const {
    if (!m_damaged.load())
        return std::nullopt;
    const double requested = m_timeline.total;
    // For a range from 10 to 30 s whose packets end at 22 s, 12 of 20 s were exported. If no
    // packet was read, m_readEnd is minus infinity and the clamp gives 0.
    const double exported = std::clamp(m_readEnd - m_timeline.start, 0.0, requested);
    return ExportShortfall{exported, requested, std::max(0.0, m_readEnd)};
}
