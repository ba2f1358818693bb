#include "platform/writer/MovieMuxer.h"

#include "platform/base/ExclusiveFile.h"
#include "platform/writer/WriterErrors.h"

#include <QFile>

#include <sys/stat.h>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
}

MovieMuxer::MovieMuxer(QString path, MovieFileType type, std::shared_ptr<WriterState> state)
    : m_path(std::move(path))
    , m_type(type)
    , m_state(std::move(state)) {}

MovieMuxer::~MovieMuxer() {
    abandon();
}

std::optional<Error> MovieMuxer::prepare() {
    std::lock_guard lock(m_mutex);
    const char* format = m_type == MovieFileType::MPEG4 ? "mp4" : "mov";
    AVFormatContext* context = nullptr;
    const QByteArray path = QFile::encodeName(m_path);
    const int rc = avformat_alloc_output_context2(&context, nullptr, format, path.constData());
    if (rc < 0 || !context)
        return WriterErrors::other(QStringLiteral("The movie format “%1” isn't available: %2.")
                                       .arg(QString::fromLatin1(format), WriterErrors::describe(rc)));
    m_context.reset(context);
    return std::nullopt;
}

bool MovieMuxer::wantsGlobalHeader() const {
    return m_context && (m_context->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

int MovieMuxer::addStream(const AVCodecContext& encoder) {
    std::lock_guard lock(m_mutex);
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (!stream)
        return -1;
    if (avcodec_parameters_from_context(stream->codecpar, &encoder) < 0)
        return -1;
    // A hint: the QuickTime muxer takes the stream's time base as the track's timescale.
    stream->time_base = encoder.time_base;
    if (encoder.codec_type == AVMEDIA_TYPE_VIDEO && encoder.framerate.num > 0)
        stream->avg_frame_rate = encoder.framerate;
    m_encoderTimeBases.emplace_back(encoder.time_base.num, encoder.time_base.den);
    return stream->index;
}

std::optional<Error> MovieMuxer::open() {
    std::lock_guard lock(m_mutex);
    const QByteArray path = QFile::encodeName(m_path);
    // The take is created first, so that avio opens a file of ours rather than whatever was
    // planted at the name (a device path given on purpose is written as it is).
    struct stat st {};
    const bool device = ::lstat(path.constData(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    if (!device) {
        if (const int error = ExclusiveFile::create(m_path); error != 0)
            return WriterErrors::cannotCreate(m_path, AVERROR(error));
    }
    int rc = avio_open(&m_context->pb, path.constData(), AVIO_FLAG_WRITE);
    if (rc < 0) {
        if (!device)
            QFile::remove(m_path);
        return WriterErrors::cannotCreate(m_path, rc);
    }
    m_fileOpen = true;

    AVDictionary* options = nullptr;
    if (m_type == MovieFileType::MPEG4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    rc = avformat_write_header(m_context.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        closeFile();
        QFile::remove(m_path);
        return WriterErrors::cannotWrite(m_path, rc);
    }
    m_headerWritten = true;
    return std::nullopt;
}

void MovieMuxer::write(int stream, AVPacket& packet) {
    std::lock_guard lock(m_mutex);
    if (!m_headerWritten || m_failed || stream < 0 || stream >= static_cast<int>(m_context->nb_streams))
        return;
    const AVRational encoderBase{m_encoderTimeBases[stream].first, m_encoderTimeBases[stream].second};
    packet.stream_index = stream;
    av_packet_rescale_ts(&packet, encoderBase, m_context->streams[stream]->time_base);
    const int rc = av_interleaved_write_frame(m_context.get(), &packet);
    if (rc < 0) {
        m_failed = true;
        m_state->fail(WriterErrors::cannotWrite(m_path, rc));
    }
}

std::optional<Error> MovieMuxer::finish() {
    std::lock_guard lock(m_mutex);
    if (!m_headerWritten)
        return WriterErrors::other(QStringLiteral("The recording was never started."));
    std::optional<Error> failure;
    if (m_failed) {
        failure = m_state->error();
    } else {
        int rc = av_write_trailer(m_context.get());
        if (rc >= 0 && m_context->pb) {
            avio_flush(m_context->pb);
            rc = m_context->pb->error;
        }
        if (rc < 0)
            failure = WriterErrors::cannotWrite(m_path, rc);
    }
    m_headerWritten = false;
    closeFile();
    return failure;
}

void MovieMuxer::abandon() {
    std::lock_guard lock(m_mutex);
    m_headerWritten = false;
    closeFile();
}

void MovieMuxer::closeFile() {
    if (m_fileOpen && m_context)
        avio_closep(&m_context->pb);
    m_fileOpen = false;
}
