/*
 * Turns interrupted takes into standard movies without touching the original until the result is
 * proven. A listed take whose writer is gone is copied to a hidden neighbour, and the copy is
 * finished, verified and renamed over the take. One listed as finished is verified first and goes
 * through the copy only when that fails. The kind of the error then decides the marker: a file
 * system error keeps it for another launch, a different one drops it.
 */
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

// The FileSystem kind matters beyond the text: recoverAll keeps the marker of a take that failed
// with it.
Error posixError(const QString& what, int code) {
    return Error::of(ErrorKind::FileSystem,
                     QStringLiteral("%1: %2.").arg(what, QString::fromLocal8Bit(strerror(code))));
}

// Closes the descriptor on every way out. Code that closes it by hand must set `fd` to -1, or the
// destructor would close a number that may belong to another file by then.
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
        // With null offsets the kernel moves both descriptors' own positions. A call may copy less
        // than the 64 MiB asked for; the next one goes on from there, and so does the plain loop
        // below if the kernel refuses midway.
        const ssize_t n = ::copy_file_range(from, nullptr, into, nullptr, 64 << 20, 0);
        if (n == 0)
            return 0;
        if (n > 0)
            continue;
        if (errno == EINTR)
            continue;
        // These codes mean that this pair of files can't be copied in the kernel, so reading and
        // writing may still work. Others, such as a full disk, would stop the plain loop as well.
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
        // A write may take only a part: of 1,048,576 bytes read, 400,000 written leaves 648,576 to
        // send from offset 400,000.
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
    // The layout is checked separately because libavformat also plays fragmented files, so a clean
    // read alone wouldn't show that the take was finished.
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
    // Ownership starts only here, as avformat_open_input frees the context itself when it fails.
    ffmpeg::InputPtr context(raw);
    if ((rc = avformat_find_stream_info(context.get(), nullptr)) < 0)
        return WriterErrors::other(
            QStringLiteral("its tracks can't be read (%1)").arg(ffmpeg::errorText(rc)));
    if (av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
        return Error::lumora(QStringLiteral("it has no video"));
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    long long packets = 0;
    // Packets are read but not decoded, which tests the index against the data at the cost of
    // reading the file once. The loop ends on any negative code, and only end of file counts as
    // success.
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
    // A symbolic link is refused, since the rename at the end would replace the link and not the
    // file it points to.
    Fd from{::open(source.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW)};
    if (from.fd < 0)
        return posixError(QStringLiteral("it can't be opened"), errno);
    struct stat st {};
    if (::fstat(from.fd, &st) != 0)
        return posixError(QStringLiteral("it can't be read"), errno);

    const QFileInfo info(take);
    // The copy sits in the take's own folder because a rename can't cross file systems. mkostemp
    // fills in the X's in place, so “a.mov” may become “.a.mov.recovering-k3Xq9Z”, and the name is
    // usable only after that call.
    QByteArray copyName =
        QFile::encodeName(info.dir().filePath(QStringLiteral(".%1.recovering-XXXXXX").arg(info.fileName())));
    Fd into{::mkostemp(copyName.data(), O_CLOEXEC)};
    if (into.fd < 0)
        return posixError(QStringLiteral("there is no room for a copy beside it"), errno);
    const QString copy = QFile::decodeName(copyName);
    // Every failure from here on goes through this, so no half-made copy stays beside the take.
    const auto fail = [&](const Error& error) {
        ::unlink(copyName.constData());
        return error;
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
    // Finishing has changed the copy's modification time, so the take's own times are put back
    // after the last write to it.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    ::utimensat(AT_FDCWD, copyName.constData(), times, 0);
    // The rename swaps the files in one step: the path names either the old take or the finished
    // one. It comes last because it can't be undone.
    if (::rename(copyName.constData(), source.constData()) != 0)
        return fail(posixError(QStringLiteral("the finished copy can't take its place"), errno));
    return std::nullopt;
}

TakeRecoverer::Report TakeRecoverer::recoverAll() {
    Report report;
    // entries() returns a list of its own, so clearing markers inside the loop doesn't disturb it.
    for (const TakeMarkers::Entry& entry : m_markers->entries()) {
        if (TakeMarkers::writerMayBeAlive(entry))
            continue; // another Lumora is still writing it
        if (!QFileInfo::exists(entry.take))
            continue; // on a disk that isn't there now: asked again at the next launch
        std::optional<Error> failure;
        // A take finished by a dying process only needs its check.
        if (entry.stage == TakeMarkers::Stage::Finished)
            failure = verify(entry.take);
        // For a finished take that failed its check, the result of the recovery replaces that of
        // the check, and the report carries only the later one.
        if (entry.stage != TakeMarkers::Stage::Finished || failure)
            failure = recover(entry.take);
        if (!failure) {
            report.recovered.push_back(entry.take);
            m_markers->clear(entry.take);
            continue;
        }
        report.failed.emplace_back(entry.take, *failure);
        // A take that isn't a movie is named once; a lack of room is worth another try later.
        if (failure->kind != ErrorKind::FileSystem)
            m_markers->clear(entry.take);
    }
    return report;
}
