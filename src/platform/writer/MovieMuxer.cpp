#include "platform/writer/MovieMuxer.h"

#include "platform/writer/DiskWriter.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/MovieJournal.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/WriterErrors.h"

#include <QFile>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace {

// The I/O buffer between libavformat and the file; fragments are flushed through it whole.
constexpr int kIoBufferSize = 256 * 1024;

// Fragments are cut at every key frame and at least every second, so a still screen (few
// frames, far-apart key frames) loses no more than a busy one.
constexpr const char* kFragmentFlags = "+frag_keyframe+empty_moov+delay_moov+skip_trailer";
constexpr const char* kFragmentMicroseconds = "1000000";

} // namespace

MovieMuxer::MovieMuxer(QString path, MovieFileType type, std::shared_ptr<WriterState> state,
                       std::shared_ptr<TakeMarkers> markers)
    : m_path(std::move(path))
    , m_type(type)
    , m_state(std::move(state))
    , m_markers(std::move(markers)) {}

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

int MovieMuxer::writeOut(void* opaque, uint8_t* data, int size) {
    auto* self = static_cast<MovieMuxer*>(opaque);
    if (self->m_disk) {
        if (const int error = self->m_disk->write(self->m_position, data, size_t(size)))
            return AVERROR(error);
        self->m_journal->append(self->m_position, data, size_t(size));
        self->m_position += uint64_t(size);
        self->m_end = std::max(self->m_end, self->m_position);
        return 0;
    }
    while (size > 0) {
        const ssize_t put = ::write(self->m_fd, data, size_t(size));
        if (put < 0) {
            if (errno == EINTR)
                continue;
            return AVERROR(errno);
        }
        data += put;
        size -= int(put);
    }
    return 0;
}

int64_t MovieMuxer::seekTo(void* opaque, int64_t offset, int whence) {
    auto* self = static_cast<MovieMuxer*>(opaque);
    if (self->m_disk) {
        int64_t at = offset;
        if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
            at = int64_t(self->m_position) + offset;
        else if ((whence & ~AVSEEK_FORCE) == SEEK_END || (whence & AVSEEK_SIZE))
            at = int64_t(self->m_end) + ((whence & AVSEEK_SIZE) ? 0 : offset);
        if (whence & AVSEEK_SIZE)
            return at;
        if (at < 0)
            return AVERROR(EINVAL);
        self->m_position = uint64_t(at);
        return at;
    }
    if (whence & AVSEEK_SIZE) {
        struct stat st {};
        return ::fstat(self->m_fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
    }
    const off_t at = ::lseek(self->m_fd, off_t(offset), whence & ~AVSEEK_FORCE);
    return at < 0 ? AVERROR(errno) : int64_t(at);
}

std::optional<Error> MovieMuxer::open() {
    std::lock_guard lock(m_mutex);
    const QByteArray path = QFile::encodeName(m_path);
    struct stat st {};
    // A device path given on purpose (a pipe, /dev/null) is written as it is; anything else is
    // created here, never opened where it stands.
    const bool device = ::lstat(path.constData(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    m_fd = device ? ::open(path.constData(), O_WRONLY | O_CLOEXEC)
                  : ::open(path.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
    if (m_fd < 0)
        return WriterErrors::cannotCreate(m_path, AVERROR(errno));
    const bool seekable = ::lseek(m_fd, 0, SEEK_CUR) >= 0;
    m_fragmented = m_type == MovieFileType::QuickTimeMovie && !device;
    if (m_fragmented && m_markers) {
        if (std::optional<Error> failure = m_markers->mark(m_path)) {
            ::close(m_fd);
            m_fd = -1;
            QFile::remove(m_path);
            return failure;
        }
        m_marked = true;
    }
    // Not for an MP4: its index is moved to the front at the end by reading the file back.
    if (m_fragmented) {
        m_disk = std::make_unique<DiskWriter>(m_fd, kSyncInterval);
        m_journal = std::make_unique<MovieJournal>();
    }

    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &MovieMuxer::writeOut,
                                       seekable ? &MovieMuxer::seekTo : nullptr)
                  : nullptr;
    if (!m_io) {
        av_free(buffer);
        closeFile(false);
        forget(device);
        return WriterErrors::cannotCreate(m_path, AVERROR(ENOMEM));
    }
    m_io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    m_context->pb = m_io;
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* options = nullptr;
    if (m_type == MovieFileType::MPEG4)
        av_dict_set(&options, "movflags", "+faststart", 0);
    if (m_fragmented) {
        av_dict_set(&options, "movflags", kFragmentFlags, 0);
        av_dict_set(&options, "frag_duration", kFragmentMicroseconds, 0);
    }
    const int rc = avformat_write_header(m_context.get(), &options);
    av_dict_free(&options);
    if (rc < 0) {
        closeFile(false);
        forget(device);
        return WriterErrors::cannotWrite(m_path, rc);
    }
    m_headerWritten = true;
    return std::nullopt;
}

void MovieMuxer::forget(bool device) {
    if (!device)
        QFile::remove(m_path);
    if (m_marked) {
        m_markers->clear(m_path);
        m_marked = false;
    }
}

void MovieMuxer::write(int stream, AVPacket& packet) {
    std::lock_guard lock(m_mutex);
    if (!m_headerWritten || m_failed || stream < 0 || stream >= static_cast<int>(m_context->nb_streams))
        return;
    const AVRational encoderBase{m_encoderTimeBases[stream].first, m_encoderTimeBases[stream].second};
    packet.stream_index = stream;
    av_packet_rescale_ts(&packet, encoderBase, m_context->streams[stream]->time_base);
    // A fragment holds each track's samples apart, so a take needs no interleaving; and the
    // interleaver would hold every audio packet back while a still screen sends no frame, up to
    // ten seconds of sound that a killed process would lose.
    int rc = m_fragmented ? av_write_frame(m_context.get(), &packet)
                          : av_interleaved_write_frame(m_context.get(), &packet);
    if (rc >= 0) {
        // A completed fragment leaves the I/O buffer at once instead of waiting for the next one.
        avio_flush(m_context->pb);
        rc = m_context->pb->error;
    }
    if (rc < 0) {
        m_failed = true;
        m_state->fail(WriterErrors::cannotWrite(m_path, rc));
    }
}

std::optional<Error> MovieMuxer::finish(Ending ending) {
    std::lock_guard lock(m_mutex);
    if (!m_headerWritten)
        return WriterErrors::other(QStringLiteral("The recording was never started."));
    std::optional<Error> failure;
    if (m_failed) {
        failure = m_state->error();
    } else {
        int rc = av_write_trailer(m_context.get());
        if (rc >= 0) {
            avio_flush(m_context->pb);
            rc = m_context->pb->error;
        }
        if (rc < 0)
            failure = WriterErrors::cannotWrite(m_path, rc);
    }
    m_headerWritten = false;
    if (const int error = closeFile(false); error != 0 && !failure)
        failure = WriterErrors::cannotWrite(m_path, AVERROR(error));
    if (!failure && m_fragmented) {
        if (std::optional<Error> unfinished = FragmentedMovie::finishInPlace(m_path, m_journal.get()))
            failure = WriterErrors::other(unfinished->message);
    }
    if (!failure && m_marked) {
        if (ending == Ending::ProcessExit)
            m_markers->markFinished(m_path);
        else
            m_markers->clear(m_path);
        m_marked = false;
    }
    return failure;
}

void MovieMuxer::abandon() {
    std::lock_guard lock(m_mutex);
    m_headerWritten = false;
    // What the writer took is kept for a take that failed; a cancelled one is deleted by its owner.
    const bool cancelled = m_state->status() == WriterStatus::Cancelled;
    closeFile(!cancelled);
    if (m_marked && cancelled) {
        m_markers->clear(m_path);
        m_marked = false;
    }
}

void MovieMuxer::salvage() {
    std::lock_guard lock(m_mutex);
    const bool open = m_fd >= 0;
    m_headerWritten = false;
    closeFile(true);
    if (!open || !m_fragmented)
        return;
    if (!FragmentedMovie::finishInPlace(m_path) && m_marked) {
        m_markers->clear(m_path);
        m_marked = false;
    }
}

int MovieMuxer::closeFile(bool flushBuffered) {
    if (m_io) {
        if (flushBuffered)
            avio_flush(m_io);
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
        if (m_context)
            m_context->pb = nullptr;
    }
    int error = 0;
    if (m_disk) {
        error = m_disk->close(); // everything queued is written and flushed to the disk first
        m_disk.reset();
    }
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return error;
}
