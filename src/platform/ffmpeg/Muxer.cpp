/*
 * Drives one libavformat output from container to trailer. The order is prepare, add the tracks,
 * open, write packets, finish, close. Packets go through libavformat into the I/O buffer, and from
 * there the static callbacks pass the bytes to the current sink, which is either the caller's or a
 * file opened here. The container outlives the output: closing releases the I/O and the file,
 * while the context stays until it is replaced or the muxer is destroyed.
 */
#include "platform/ffmpeg/Muxer.h"

#include "platform/ffmpeg/FileSink.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

namespace ffmpeg {

namespace {

// The I/O buffer between libavformat and the sink; a recorder's fragments go through it whole.
constexpr int kIoBufferSize = 256 * 1024;

} // namespace

Muxer::Muxer() = default;

// Buffered bytes are dropped here, so an owner who wants them out must finish or close with a
// flush beforehand.
Muxer::~Muxer() {
    close(false);
}

int Muxer::prepare(const char* format, const QString& path) {
    AVFormatContext* context = nullptr;
    const QByteArray name = QFile::encodeName(path);
    const int rc = avformat_alloc_output_context2(&context, nullptr, format, name.constData());
    if (rc < 0 || !context)
        return rc < 0 ? rc : AVERROR_MUXER_NOT_FOUND;
    m_context.reset(context);
    return 0;
}

bool Muxer::wantsGlobalHeader() const {
    return m_context && (m_context->oformat->flags & AVFMT_GLOBALHEADER) != 0;
}

AVStream* Muxer::addStream(const AVCodecContext& encoder) {
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (!stream || avcodec_parameters_from_context(stream->codecpar, &encoder) < 0)
        return nullptr;
    stream->time_base = encoder.time_base;
    // An encoder without a known frame rate has 0 here, and the stream's average is then left
    // unset.
    if (encoder.codec_type == AVMEDIA_TYPE_VIDEO && encoder.framerate.num > 0)
        stream->avg_frame_rate = encoder.framerate;
    return stream;
}

AVStream* Muxer::addCopiedStream(const AVStream& source) {
    AVStream* stream = avformat_new_stream(m_context.get(), nullptr);
    if (!stream || avcodec_parameters_copy(stream->codecpar, source.codecpar) < 0)
        return nullptr;
    stream->codecpar->codec_tag = 0; // the source container's tag may mean nothing in this one
    stream->time_base = source.time_base;
    return stream;
}

int Muxer::streamCount() const {
    // Giving 0 before prepare also keeps the index check in `stream` from touching a null context.
    return m_context ? int(m_context->nb_streams) : 0;
}

AVStream* Muxer::stream(int index) const {
    return index >= 0 && index < streamCount() ? m_context->streams[index] : nullptr;
}

// On failure the I/O set up so far stays until `close` or the destructor, whereas `openFile`
// closes at once.
int Muxer::open(OutputSink& sink, bool seekable, const Options& options) {
    return startWriting(sink, seekable, options);
}

int Muxer::openFile(const QString& path, const Options& options) {
    m_ownFd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (m_ownFd < 0)
        return AVERROR(errno);
    m_ownFile = std::make_unique<FileSink>(m_ownFd);
    // Pipes and the like refuse lseek, and are then written strictly front to back.
    const bool seekable = ::lseek(m_ownFd, 0, SEEK_CUR) >= 0;
    const int rc = startWriting(*m_ownFile, seekable, options);
    if (rc < 0)
        close(false);
    return rc;
}

int Muxer::startWriting(OutputSink& sink, bool seekable, const Options& options) {
    auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
    m_io = buffer ? avio_alloc_context(buffer, kIoBufferSize, 1, this, nullptr, &Muxer::writeOut,
                                       seekable ? &Muxer::seekTo : nullptr)
                  : nullptr;
    if (!m_io) {
        // The buffer is still ours when no I/O context was made to hold it; freeing null does
        // nothing.
        av_free(buffer);
        return AVERROR(ENOMEM);
    }
    m_sink = &sink;
    m_io->seekable = seekable ? AVIO_SEEKABLE_NORMAL : 0;
    m_context->pb = m_io;
    // Tells libavformat that the I/O is supplied from outside and is not its to close.
    m_context->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVDictionary* dictionary = nullptr;
    for (const auto& [key, value] : options)
        av_dict_set(&dictionary, key, value, 0);
    const int rc = avformat_write_header(m_context.get(), &dictionary);
    // The header call leaves the options it did not recognise in the dictionary; they are dropped
    // here without an error.
    av_dict_free(&dictionary);
    // Success can be a positive value, which is flattened to the promised 0.
    return rc < 0 ? rc : 0;
}

int Muxer::writeOut(void* opaque, uint8_t* data, int size) {
    return static_cast<Muxer*>(opaque)->m_sink->write(data, size_t(size));
}

int64_t Muxer::seekTo(void* opaque, int64_t offset, int whence) {
    return static_cast<Muxer*>(opaque)->m_sink->seek(offset, whence);
}

int Muxer::write(AVPacket& packet, Interleave interleave) {
    // By time, libavformat takes over the packet's reference and leaves the packet blank; as
    // written, the reference stays with the caller.
    return interleave == Interleave::ByTime ? av_interleaved_write_frame(m_context.get(), &packet)
                                            : av_write_frame(m_context.get(), &packet);
}

int Muxer::flush() {
    avio_flush(m_context->pb);
    // The error sticks to the I/O context, so a failed write from an earlier call shows up here
    // too.
    return m_context->pb->error;
}

int Muxer::cutFragment() {
    const int rc = av_write_frame(m_context.get(), nullptr);
    // The fragment may still sit in the I/O buffer, so it is pushed on to the sink before success
    // is reported.
    return rc < 0 ? rc : flush();
}

int Muxer::finish() {
    const int rc = av_write_trailer(m_context.get());
    return rc < 0 ? rc : flush();
}

int Muxer::close(bool flushBuffered) {
    if (m_io) {
        if (flushBuffered)
            avio_flush(m_io);
        // Freed through the context because libavformat may have swapped the buffer for another
        // since it was allocated; freeing the context does not free it.
        av_freep(&m_io->buffer);
        avio_context_free(&m_io);
        if (m_context)
            m_context->pb = nullptr;
    }
    m_sink = nullptr;
    m_ownFile.reset();
    int error = 0;
    if (m_ownFd >= 0) {
        if (::close(m_ownFd) != 0)
            error = AVERROR(errno);
        // Together with the nulled I/O pointer, this makes a second close, such as the
        // destructor's, do nothing and return 0.
        m_ownFd = -1;
    }
    return error;
}

} // namespace ffmpeg
