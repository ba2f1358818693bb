// lumora-bench-takes: given a take as a killed process leaves it (fragments, no index), prints
// key=value figures: the time to make a copy of it a standard movie in place (what a stop adds
// once the encoders are drained) and the time to recover another copy as the next launch does
// (copy beside it, finish, read it all back, replace).
//   lumora-bench-takes FILE
#include "platform/writer/FragmentedMovie.h"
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
// but its last second, so finishing does not pay for writing the whole file back.
bool copyToDisk(const QString& from, const QString& to) {
    QFile::remove(to);
    if (!QFile::copy(from, to))
        return false;
    const int fd = ::open(QFile::encodeName(to).constData(), O_RDWR | O_CLOEXEC);
    const bool synced = fd >= 0 && ::fdatasync(fd) == 0;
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
    const double finish = millisecondsOf([&] { return !FragmentedMovie::finishInPlace(copy); }, &ok);
    if (!ok)
        return 1;
    if (!copyToDisk(source, copy))
        return 1;
    const double recover = millisecondsOf([&] { return !TakeRecoverer::recover(copy); }, &ok);
    QFile::remove(copy);
    if (!ok)
        return 1;
    std::printf("bytes=%lld\nfragments=%d\nfinish_in_place_ms=%.1f\nrecover_ms=%.1f\n",
                static_cast<long long>(QFileInfo(source).size()), facts.value().fragments, finish, recover);
    return 0;
}
