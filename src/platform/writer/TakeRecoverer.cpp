#include "platform/writer/TakeRecoverer.h"

#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/WriterErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace {

// "it can't be copied: No space left on device": a clause, to be told about the take.
Error posixError(const QString& what, int code) {
    const bool noRoom = code == ENOSPC || code == EDQUOT;
    return Error::of(noRoom ? ErrorKind::NoRoom : ErrorKind::FileSystem,
                     QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(code))));
}

// Why a copy beside the take could not be made, in the words of the cause.
Error copyRefused(int code) {
    switch (code) {
    case ENOSPC:
    case EDQUOT:
        return posixError(QStringLiteral("there is no room for a copy beside it"), code);
    case EACCES:
    case EPERM:
        return posixError(QStringLiteral("its folder doesn't let Lumora write a copy beside it"), code);
    case EROFS:
        return posixError(QStringLiteral("it is on a read-only disk"), code);
    default:
        return posixError(QStringLiteral("no copy can be made beside it"), code);
    }
}

// A failure found in the temporary copy, told about the take: the user never sees the copy.
Error aboutTake(Error error, const QString& copy) {
    const QString quoted = QStringLiteral("“%1”").arg(copy);
    error.message.replace(QStringLiteral("Couldn't finish the movie ") + quoted,
                          QStringLiteral("it can't be finished"));
    error.message.replace(quoted, QStringLiteral("it"));
    return error;
}

// A take that holds nothing recorded: the process ended before the first fragment, or during the
// countdown, when the file exists but the movie's header has not gone out.
bool nothingRecorded(const QString& take) {
    struct stat st {};
    if (::lstat(QFile::encodeName(take).constData(), &st) != 0 || !S_ISREG(st.st_mode))
        return false;
    if (st.st_size == 0)
        return true;
    const Result<FragmentedMovie::Facts> facts = FragmentedMovie::inspect(take);
    return facts && facts.value().layout == FragmentedMovie::Layout::Fragmented &&
           facts.value().fragments == 0 && facts.value().tornBytes == 0;
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// Copies `from` into the new file `into`, in the kernel where it can.
int copyContents(int from, int into) {
    for (;;) {
        const ssize_t n = ::copy_file_range(from, nullptr, into, nullptr, 64 << 20, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        if (errno != EXDEV && errno != ENOSYS && errno != EOPNOTSUPP && errno != EINVAL)
            return errno;
        break;
    }
    std::vector<char> buffer(1 << 20);
    for (;;) {
        const ssize_t got = ::read(from, buffer.data(), buffer.size());
        if (got == 0)
            return 0;
        if (got < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        for (ssize_t done = 0; done < got;) {
            const ssize_t put = ::write(into, buffer.data() + done, size_t(got - done));
            if (put < 0) {
                if (errno == EINTR)
                    continue;
                return errno;
            }
            done += put;
        }
    }
}

} // namespace

TakeRecoverer::TakeRecoverer(std::shared_ptr<TakeMarkers> markers)
    : m_markers(std::move(markers)) {}

std::optional<Error> TakeRecoverer::verify(const QString& movie) {
    const Result<FragmentedMovie::Facts> facts = FragmentedMovie::inspect(movie);
    if (!facts)
        return facts.error();
    if (facts.value().layout != FragmentedMovie::Layout::Standard || facts.value().fragments > 0)
        return Error::lumora(QStringLiteral("the movie's index is incomplete"));
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, QFile::encodeName(movie).constData(), nullptr, nullptr);
    if (rc < 0)
        return WriterErrors::other(
            QStringLiteral("it can't be opened as a movie (%1)").arg(ffmpeg::errorText(rc)));
    ffmpeg::InputPtr context(raw);
    if ((rc = avformat_find_stream_info(context.get(), nullptr)) < 0)
        return WriterErrors::other(
            QStringLiteral("its tracks can't be read (%1)").arg(ffmpeg::errorText(rc)));
    if (av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
        return Error::lumora(QStringLiteral("it has no video"));
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    long long packets = 0;
    while ((rc = av_read_frame(context.get(), packet.get())) >= 0) {
        ++packets;
        av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF)
        return WriterErrors::other(
            QStringLiteral("it can't be read to its end (%1)").arg(ffmpeg::errorText(rc)));
    if (packets == 0)
        return Error::lumora(QStringLiteral("it holds no video frame"));
    return std::nullopt;
}

std::optional<Error> TakeRecoverer::recover(const QString& take) {
    const QByteArray source = QFile::encodeName(take);
    Fd from{::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (from.fd < 0)
        return posixError(QStringLiteral("it can't be opened"), errno);
    struct stat st {};
    if (::fstat(from.fd, &st) != 0)
        return posixError(QStringLiteral("it can't be read"), errno);

    const QFileInfo info(take);
    QByteArray copyName =
        QFile::encodeName(info.dir().filePath(QStringLiteral(".%1.recovering-XXXXXX").arg(info.fileName())));
    Fd into{::mkostemp(copyName.data(), O_CLOEXEC)};
    if (into.fd < 0)
        return copyRefused(errno);
    const QString copy = QFile::decodeName(copyName);
    const auto fail = [&](const Error& error) {
        ::unlink(copyName.constData());
        return aboutTake(error, copy);
    };
    ::fchmod(into.fd, st.st_mode & 07777);
    if (const int e = copyContents(from.fd, into.fd))
        return fail(posixError(QStringLiteral("it can't be copied"), e));
    ::close(into.fd);
    into.fd = -1;

    if (std::optional<Error> failure = FragmentedMovie::finishInPlace(copy))
        return fail(*failure);
    if (std::optional<Error> failure = verify(copy))
        return fail(*failure);
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, copyName.constData(), times, 0);
    if (::rename(copyName.constData(), source.constData()) != 0)
        return fail(posixError(QStringLiteral("the finished copy can't take its place"), errno));
    return std::nullopt;
}

TakeRecoverer::Report TakeRecoverer::recoverAll() {
    Report report;
    for (const TakeMarkers::Entry& entry : m_markers->entries()) {
        if (TakeMarkers::writerMayBeAlive(entry))
            continue; // another Lumora is still writing it
        if (!QFileInfo::exists(entry.take)) {
            // Its folder is there but the take is not: moved or deleted by hand, nothing to recover.
            // Without its folder it may be on a disk that isn't there now: asked again next time.
            if (QFileInfo(entry.take).dir().exists())
                m_markers->clear(entry.take);
            continue;
        }
        if (nothingRecorded(entry.take)) {
            // Killed before anything was recorded: an empty file is no recording to tell about.
            QFile::remove(entry.take);
            m_markers->clear(entry.take);
            continue;
        }
        std::optional<Error> failure;
        // A take finished by a dying process only needs its check.
        if (entry.stage == TakeMarkers::Stage::Finished)
            failure = verify(entry.take);
        if (entry.stage != TakeMarkers::Stage::Finished || failure)
            failure = recover(entry.take);
        if (!failure) {
            report.recovered.push_back(entry.take);
            m_markers->clear(entry.take);
            continue;
        }
        report.failed.emplace_back(entry.take, *failure);
        // A take that isn't a movie is named once; a lack of room is worth another try later.
        if (failure->kind != ErrorKind::FileSystem && failure->kind != ErrorKind::NoRoom)
            m_markers->clear(entry.take);
    }
    return report;
}
