#include "platform/writer/MovieMuxer.h"

#include "platform/ffmpeg/FfmpegError.h"
#include "platform/writer/DiskWriter.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/MovieJournal.h"
#include "platform/writer/PacketInterleaver.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/WriterErrors.h"

#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// Fragments are cut at every key frame and at least every half second, so a still screen (few
// frames, far-apart key frames) loses no more than a busy one, and no track's samples lie
// further from the others' of the same moment than that (a fragment holds each track's samples
// in one run). Their headers find their samples
// from where the fragment starts, not where the file does, so edits added to the initial header
// after the format wrote it (`write` below) move nothing they point at.
constexpr const char* kFragmentFlags = "+frag_keyframe+empty_moov+delay_moov+skip_trailer+default_base_moof";
constexpr const char* kFragmentMicroseconds = "500000";
constexpr int64_t kFragmentDuration = 500'000; // microseconds, as above
// How long (microseconds of the take) a packet waits for a track behind it before it goes into
// the file anyway. Whatever waits is what a killed process loses beyond its last fragment, so the
// wait is bounded to keep that under two seconds: a source that hands over its sound in blocks
// of two seconds (the headless session's microphone) still lands up to a second from the picture
// of the same moment, where without the wait it landed up to 2.8 s away. A track that has sent
// nothing yet is waited for only a fragment's length, so the take reaches the disk meanwhile.
constexpr int64_t kInterleaveWindow = 1'000'000;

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
    if (const int rc = m_muxer.prepare(format, m_path); rc < 0)
        return WriterErrors::other(QStringLiteral("The movie format “%1” isn't available: %2.")
                                       .arg(QString::fromLatin1(format), ffmpeg::errorText(rc)));
    return std::nullopt;
}

bool MovieMuxer::wantsGlobalHeader() const {
    return m_muxer.wantsGlobalHeader();
}

int MovieMuxer::addStream(const AVCodecContext& encoder) {
    std::lock_guard lock(m_mutex);
    AVStream* stream = m_muxer.addStream(encoder);
    if (!stream)
        return -1;
    // The encoder's name goes into the track's description, where players and ffprobe show it.
    if (encoder.codec_type == AVMEDIA_TYPE_VIDEO && encoder.codec)
        av_dict_set(&stream->metadata, "encoder", encoder.codec->name, 0);
    m_encoderTimeBases.emplace_back(encoder.time_base.num, encoder.time_base.den);
    m_firstDts.emplace_back();
    const bool primed = encoder.codec_type == AVMEDIA_TYPE_AUDIO && encoder.sample_rate > 0;
    m_priming.push_back(primed ? av_rescale_q(encoder.initial_padding, AVRational{1, encoder.sample_rate},
                                              encoder.time_base)
                               : 0);
    return stream->index;
}

int MovieMuxer::write(const uint8_t* data, size_t size) {
    if (!m_disk)
        return m_file->write(data, size);
    if (m_end == 0 && !m_leadingEdits.empty()) {
        const std::optional<std::vector<uint8_t>> header =
            FragmentedMovie::withLeadingEdits(data, size, m_leadingEdits);
        m_leadingEdits.clear();
        // A header that doesn't come in one piece goes out as the format wrote it.
        if (header) {
            m_shift = int64_t(header->size()) - int64_t(size);
            return put(header->data(), header->size());
        }
    }
    return put(data, size);
}

int MovieMuxer::put(const uint8_t* data, size_t size) {
    if (const int error = m_disk->write(m_position, data, size))
        return AVERROR(error);
    m_journal->append(m_position, data, size);
    m_position += uint64_t(size);
    m_end = std::max(m_end, m_position);
    return 0;
}

int64_t MovieMuxer::seek(int64_t offset, int whence) {
    if (!m_disk)
        return m_file->seek(offset, whence);
    // In the muxer's positions, which stop short of the file's by what the header grew; it never
    // goes back into the header of a fragmented movie.
    int64_t at = offset;
    if ((whence & ~AVSEEK_FORCE) == SEEK_CUR)
        at = int64_t(m_position) - m_shift + offset;
    else if ((whence & ~AVSEEK_FORCE) == SEEK_END || (whence & AVSEEK_SIZE))
        at = int64_t(m_end) - m_shift + ((whence & AVSEEK_SIZE) ? 0 : offset);
    if (whence & AVSEEK_SIZE)
        return at;
    if (at < 0)
        return AVERROR(EINVAL);
    m_position = uint64_t(at + m_shift);
    return at;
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
        m_journal = std::make_unique<MovieJournal>(QFileInfo(m_path).absolutePath());
    }
    m_file = std::make_unique<ffmpeg::FileSink>(m_fd);

    ffmpeg::Muxer::Options options;
    if (m_type == MovieFileType::MPEG4)
        options.emplace_back("movflags", "+faststart");
    if (m_fragmented) {
        options.emplace_back("movflags", kFragmentFlags);
        options.emplace_back("frag_duration", kFragmentMicroseconds);
    }
    m_interleaver =
        std::make_unique<PacketInterleaver>(m_muxer.streamCount(), kInterleaveWindow, kFragmentDuration);
    const int rc = m_muxer.open(*this, seekable, options);
    if (rc < 0) {
        closeFile(false);
        forget(device);
        return rc == AVERROR(ENOMEM) ? WriterErrors::cannotCreate(m_path, rc)
                                     : WriterErrors::cannotWrite(m_path, rc);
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
    if (!m_headerWritten || m_failed || stream < 0 || stream >= m_muxer.streamCount())
        return;
    const AVRational encoderBase{m_encoderTimeBases[stream].first, m_encoderTimeBases[stream].second};
    packet.stream_index = stream;
    av_packet_rescale_ts(&packet, encoderBase, m_muxer.stream(stream)->time_base);
    const int64_t stamp = packet.dts != AV_NOPTS_VALUE ? packet.dts : packet.pts;
    ffmpeg::PacketPtr waiting(av_packet_clone(&packet));
    if (stamp == AV_NOPTS_VALUE || !waiting) { // nowhere on the timeline: it goes as it comes
        writeOut(stream, packet);
        return;
    }
    m_interleaver->push(stream, av_rescale_q(stamp, m_muxer.stream(stream)->time_base, AV_TIME_BASE_Q),
                        std::move(waiting));
    writeInterleaved(false);
}

void MovieMuxer::writeInterleaved(bool draining) {
    while (!m_failed) {
        std::optional<PacketInterleaver::Next> next = m_interleaver->pop(draining);
        if (!next)
            return;
        writeOut(next->track, *next->packet);
    }
}

void MovieMuxer::writeOut(int stream, AVPacket& packet) {
    // The packets come in time order (the interleaver's); the format's own interleaver would hold
    // every audio packet back while a still screen sends no frame, up to ten seconds of sound that
    // a killed process would lose.
    int rc = m_muxer.write(packet, m_fragmented ? ffmpeg::Muxer::Interleave::AsWritten
                                                : ffmpeg::Muxer::Interleave::ByTime);
    // A completed fragment leaves the I/O buffer at once instead of waiting for the next one.
    if (rc >= 0)
        rc = m_muxer.flush();
    if (rc >= 0 && heldBackByEmptyTrack(stream, packet)) {
        m_leadingEdits = primingOfEmptyTracks();
        rc = m_muxer.cutFragment();
        m_leadingEdits.clear();
    }
    if (rc < 0) {
        m_failed = true;
        m_state->fail(WriterErrors::cannotWrite(m_path, rc));
    }
}

bool MovieMuxer::heldBackByEmptyTrack(int stream, const AVPacket& packet) {
    // The format writes its header with the first fragment, and that only once every track has
    // a sample: a track that gets none (a microphone that sends nothing) would keep the whole
    // take off the disk, and in memory, until the end. Once a fragment's worth of one track
    // waits, it goes out with the others' tracks still empty.
    if (!m_fragmented || m_end > 0 || packet.dts == AV_NOPTS_VALUE)
        return false;
    std::optional<int64_t>& first = m_firstDts[size_t(stream)];
    if (!first)
        first = packet.dts;
    const AVRational base = m_muxer.stream(stream)->time_base;
    return av_rescale_q(packet.dts - *first, base, AV_TIME_BASE_Q) >= kFragmentDuration;
}

std::map<uint32_t, uint64_t> MovieMuxer::primingOfEmptyTracks() const {
    // The format gives a track the edit past its encoder's priming from the track's first sample,
    // so a track without one when the header goes out would play its priming as sound. Its first
    // sample will come at minus the priming, as every audio track's does.
    std::map<uint32_t, uint64_t> edits;
    for (size_t s = 0; s < m_priming.size(); ++s) {
        if (m_firstDts[s] || m_priming[s] <= 0)
            continue;
        const AVRational encoderBase{m_encoderTimeBases[s].first, m_encoderTimeBases[s].second};
        const AVRational trackBase = m_muxer.stream(int(s))->time_base;
        // The format numbers the tracks from 1, in the order they were added.
        edits[uint32_t(s + 1)] = uint64_t(av_rescale_q(m_priming[s], encoderBase, trackBase));
    }
    return edits;
}

std::optional<Error> MovieMuxer::finish(Ending ending) {
    std::lock_guard lock(m_mutex);
    if (!m_headerWritten)
        return WriterErrors::other(QStringLiteral("The recording was never started."));
    writeInterleaved(true);
    std::optional<Error> failure;
    if (m_failed) {
        failure = m_state->error();
    } else {
        if (const int rc = m_muxer.finish(); rc < 0)
            failure = WriterErrors::cannotWrite(m_path, rc);
    }
    m_headerWritten = false;
    if (const int error = closeOutput(false); error != 0 && !failure)
        failure = WriterErrors::cannotWrite(m_path, AVERROR(error));
    bool standard = !failure;
    if (m_fragmented) {
        // Also after a failed write: the fragments that reached the disk make a movie.
        std::optional<Error> unfinished = finishThroughDescriptor();
        standard = !unfinished;
        if (unfinished && (!failure || unfinished->kind == ErrorKind::NoRoom))
            failure = std::move(unfinished);
    }
    settle(standard, ending);
    return failure;
}

std::optional<Error> MovieMuxer::finishThroughDescriptor() {
    // Through the descriptor, not the path: the folder may have been renamed, replaced by a
    // link or deleted since, and the file may have been made read-only.
    std::optional<Error> failure = FragmentedMovie::finishInPlace(m_fd, m_path, m_journal.get());
    if (failure && failure->kind != ErrorKind::NoRoom)
        failure = WriterErrors::other(failure->message);
    return failure;
}

void MovieMuxer::settle(bool finished, Ending ending) {
    m_standard = finished;
    m_location = locate();
    ::close(m_fd);
    m_fd = -1;
    if (!m_marked)
        return;
    m_marked = false;
    if (!m_location || (finished && ending == Ending::Normal)) {
        // Finished, or gone with its folder: nothing is left to recover.
        m_markers->clear(m_path);
        return;
    }
    // Finished on the way out of a dying process (the next launch tells the user), or left
    // unfinished to be finished later: listed where it is now.
    if (*m_location != m_path)
        m_markers->clear(m_path);
    if (finished)
        m_markers->markFinished(*m_location);
    else if (*m_location != m_path)
        m_markers->mark(*m_location);
}

std::optional<QString> MovieMuxer::locate() const {
    if (m_fd < 0)
        return m_path;
    struct stat st {};
    if (::fstat(m_fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_nlink == 0)
        return std::nullopt;
    if (!S_ISREG(st.st_mode))
        return m_path;
    // The kernel knows where an open file is now; its name for a deleted one ends in " (deleted)".
    const QString link = QFile::symLinkTarget(QStringLiteral("/proc/self/fd/%1").arg(m_fd));
    return link.isEmpty() ? m_path : link;
}

std::optional<QString> MovieMuxer::location() const {
    std::lock_guard lock(m_mutex);
    return m_location;
}

bool MovieMuxer::standard() const {
    std::lock_guard lock(m_mutex);
    return m_standard;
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

std::optional<Error> MovieMuxer::salvage() {
    std::lock_guard lock(m_mutex);
    m_headerWritten = false;
    closeOutput(true);
    if (m_fd < 0 || !m_fragmented) {
        closeFile(false); // the output is closed already: only the descriptor is left
        m_location = m_path;
        return m_state->error();
    }
    const std::optional<Error> failure = finishThroughDescriptor();
    settle(!failure, Ending::Normal);
    return failure;
}

int MovieMuxer::closeOutput(bool flushBuffered) {
    m_muxer.close(flushBuffered);
    m_file.reset();
    int error = 0;
    if (m_disk) {
        error = m_disk->close(); // everything queued is written and flushed to the disk first
        m_disk.reset();
    }
    return error;
}

int MovieMuxer::closeFile(bool flushBuffered) {
    const int error = closeOutput(flushBuffered);
    if (m_fd >= 0) {
        ::close(m_fd);
        m_fd = -1;
    }
    return error;
}
