// lumora-bench-takes: given a take as a killed process leaves it (fragments, no index), prints
// key=value figures: the time to make a copy of it a standard movie in place, from what the
// writer kept as it wrote (what a stop adds once the encoders are drained) and by reading the
// file back (what finishing costs without it), and the time to recover another copy as the next
// launch does (copy beside it, finish, read it all back, replace). Finishing starts with the
// copy out of the page cache, as a long take is by the time it stops. Also the review window's
// first read of the finished take (its duration and picture size), which a stop waits for
// before the review shows what was recorded.
//   lumora-bench-takes FILE
#include "platform/export/MovieProbe.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/MovieJournal.h"
#include "platform/writer/TakeRecoverer.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <functional>

namespace {

double millisecondsOf(const std::function<bool()>& work, bool* ok) {
    const auto t0 = std::chrono::steady_clock::now();
    *ok = work();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

// A copy that is on the disk already, as a take is when it is stopped: the writer has flushed all
// but its last second, so finishing does not pay for writing the whole file back. What the
// writer would have kept of it goes to `journal`.
bool copyToDisk(const QString& from, const QString& to, MovieJournal* journal = nullptr) {
    QFile::remove(to);
    QFile in(from);
    QFile out(to);
    if (!in.open(QIODevice::ReadOnly) || !out.open(QIODevice::WriteOnly))
        return false;
    uint64_t at = 0;
    for (;;) {
        const QByteArray piece = in.read(256 * 1024);
        if (piece.isEmpty())
            break;
        if (out.write(piece) != piece.size())
            return false;
        if (journal)
            journal->append(at, reinterpret_cast<const uint8_t*>(piece.constData()), size_t(piece.size()));
        at += uint64_t(piece.size());
    }
    out.close();
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CLOEXEC);
    const bool synced =
        fd >= 0 && ::fdatasync(fd) == 0 && ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED) == 0;
    if (fd >= 0)
        ::close(fd);
    return synced;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: lumora-bench-takes FILE\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QString copy = source + QStringLiteral(".bench.mov");
    if (!copyToDisk(source, copy))
        return 1;
    const auto facts = FragmentedMovie::inspect(copy);
    if (!facts || facts.value().layout != FragmentedMovie::Layout::Fragmented) {
        std::fprintf(stderr, "lumora-bench-takes: not a fragmented take\n");
        return 1;
    }
    bool ok = false;
    const double readBack = millisecondsOf([&] { return !FragmentedMovie::finishInPlace(copy); }, &ok);
    if (!ok)
        return 1;
    MovieJournal journal;
    if (!copyToDisk(source, copy, &journal))
        return 1;
    const double kept = millisecondsOf([&] { return !FragmentedMovie::finishInPlace(copy, &journal); }, &ok);
    if (!ok)
        return 1;
    const double reviewProbe = millisecondsOf([&] { return probeMovie(copy).duration.has_value(); }, &ok);
    if (!ok)
        return 1;
    if (!copyToDisk(source, copy))
        return 1;
    const double recover =
        millisecondsOf([&] { return !TakeRecoverer::recover(copy, copy + QStringLiteral(".kept")); }, &ok);
    QFile::remove(copy);
    if (!ok)
        return 1;
    std::printf(
        "bytes=%lld\nfragments=%d\nfinish_in_place_ms=%.1f\nreview_probe_ms=%.1f\nfinish_read_back_ms=%.1f\n"
        "recover_ms=%.1f\n",
        static_cast<long long>(QFileInfo(source).size()), facts.value().fragments, kept, reviewProbe,
        readBack, recover);
    return 0;
}
