#include "platform/export/TrackReader.h"

#include "platform/export/ExportDemuxer.h"
#include "platform/ffmpeg/FfmpegDecoding.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <algorithm>
#include <cmath>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// A sound decoder's first frame overlaps the one before it: reading starts this much before the
// range, so the range's first instant sounds as it does in the whole take.
constexpr double kPreroll = 0.1;

} // namespace

std::optional<Error> TrackReader::open(const QString& source, int streamIndex, const ExportTimeline& timeline) {
    int code = 0;
    m_input = ffmpeg::openInput(source, &code);
    if (!m_input)
        return Error::lumora(QStringLiteral("Could not open the recording \u201C%1\u201D: %2")
                                 .arg(source, ffmpeg::errorText(code)));
    if (streamIndex < 0 || streamIndex >= int(m_input->nb_streams))
        return Error::lumora(QStringLiteral("The recording changed while it was being exported."));
    // The demuxer skips the other tracks' bytes instead of reading them for nothing.
    for (unsigned i = 0; i < m_input->nb_streams; ++i)
        m_input->streams[i]->discard = int(i) == streamIndex ? AVDISCARD_DEFAULT : AVDISCARD_ALL;
    m_stream = m_input->streams[streamIndex];
    m_stop = timeline.end + ExportDemuxer::kReadPastEnd;
    if (timeline.start > 0) {
        const double containerStart =
            m_input->start_time != AV_NOPTS_VALUE ? m_input->start_time / double(AV_TIME_BASE) : 0;
        const int64_t target =
            std::llround((timeline.start - kPreroll + containerStart) / av_q2d(m_stream->time_base));
        // On failure the reading starts at the beginning; the mix skips what lies before the range.
        if (av_seek_frame(m_input.get(), streamIndex, target, AVSEEK_FLAG_BACKWARD) < 0)
            av_seek_frame(m_input.get(), streamIndex, 0, AVSEEK_FLAG_BACKWARD);
    }
    return std::nullopt;
}

bool TrackReader::next(AVPacket* packet) {
    while (!m_done) {
        if (av_read_frame(m_input.get(), packet) < 0) {
            m_done = true;
            break;
        }
        if (packet->stream_index != m_stream->index) {
            av_packet_unref(packet);
            continue;
        }
        const int64_t stamp = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
        if (stamp != AV_NOPTS_VALUE) {
            const double seconds = ffmpeg::movieSeconds(m_input.get(), m_stream, stamp);
            m_readEnd = std::max(m_readEnd, ffmpeg::movieSeconds(m_input.get(), m_stream,
                                                                 stamp + std::max<int64_t>(0, packet->duration)));
            if (seconds >= m_stop)
                m_done = true;
        }
        return true;
    }
    return false;
}
