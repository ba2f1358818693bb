#include "platform/writer/KeptBytes.h"

#include "platform/writer/PositionalIo.h"

#include <QByteArray>
#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

Error posixError(const QString& what, int code) {
    return Error::of(ErrorKind::FileSystem,
                     QStringLiteral("%1: %2.").arg(what, QString::fromLocal8Bit(strerror(code))));
}

struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// "lumora-kept 1\n", the take's size before recovery (8 bytes), then per overwritten range its
// offset (8), length (4) and the bytes it held; numbers big-endian. Written whole under a
// temporary name and renamed, so it is either all there or not there.

const QByteArray kKeptMagic = QByteArrayLiteral("lumora-kept 1\n");
constexpr uint32_t kLargestKeptRange = 1u << 20;

void putNumber(QByteArray& out, uint64_t v, int bytes) {
    for (int i = bytes - 1; i >= 0; --i)
        out.append(char(uint8_t(v >> (8 * i))));
}

std::optional<uint64_t> takeNumber(const QByteArray& in, qsizetype& at, int bytes) {
    if (in.size() - at < bytes)
        return std::nullopt;
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i)
        v = v << 8 | uint8_t(in[at++]);
    return v;
}

} // namespace

namespace KeptBytes {

std::optional<Error> keep(int take, const FragmentedMovie::Plan& plan, const QString& keptAside) {
    QByteArray kept = kKeptMagic;
    putNumber(kept, plan.size, 8);
    for (const FragmentedMovie::Patch& patch : plan.patches) {
        if (patch.offset >= plan.size)
            continue; // beyond the old end: going back cuts it off
        const uint64_t length = std::min<uint64_t>(patch.bytes.size(), plan.size - patch.offset);
        QByteArray bytes(qsizetype(length), '\0');
        if (!PositionalIo::readAt(take, bytes.data(), size_t(length), patch.offset))
            return posixError(QStringLiteral("it can't be read"), errno ? errno : EIO);
        putNumber(kept, patch.offset, 8);
        putNumber(kept, length, 4);
        kept += bytes;
    }
    const QByteArray name = QFile::encodeName(keptAside);
    const QByteArray temporary = name + ".new";
    Fd out{::open(temporary.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600)};
    int e = out.fd < 0 ? errno : PositionalIo::writeAt(out.fd, kept.constData(), size_t(kept.size()), 0);
    if (!e && ::fsync(out.fd) != 0)
        e = errno;
    if (!e && ::rename(temporary.constData(), name.constData()) != 0)
        e = errno;
    if (e) {
        ::unlink(temporary.constData());
        return posixError(QStringLiteral("there is no room to keep aside what finishing it changes"), e);
    }
    return std::nullopt;
}

std::optional<Error> putBack(int take, const QString& keptAside) {
    QFile file(keptAside);
    if (!file.exists())
        return std::nullopt;
    if (!file.open(QIODevice::ReadOnly))
        return posixError(QStringLiteral("what an interrupted recovery kept aside can't be read"), EACCES);
    const QByteArray kept = file.readAll();
    file.close();
    qsizetype at = kKeptMagic.size();
    const std::optional<uint64_t> size = kept.startsWith(kKeptMagic) ? takeNumber(kept, at, 8) : std::nullopt;
    struct Range {
        uint64_t offset;
        QByteArray bytes;
    };
    std::vector<Range> ranges;
    bool whole = size.has_value();
    while (whole && at < kept.size()) {
        const std::optional<uint64_t> offset = takeNumber(kept, at, 8);
        const std::optional<uint64_t> length = takeNumber(kept, at, 4);
        whole = offset && length && *length <= kLargestKeptRange && kept.size() - at >= qsizetype(*length) &&
                *offset + *length <= *size;
        if (whole) {
            ranges.push_back({*offset, kept.mid(at, qsizetype(*length))});
            at += qsizetype(*length);
        }
    }
    if (whole) {
        for (const Range& r : ranges) {
            if (const int e = PositionalIo::writeAt(take, r.bytes.constData(), size_t(r.bytes.size()), uint64_t(r.offset)))
                return posixError(QStringLiteral("it can't be put back as it was"), e);
        }
        if (::ftruncate(take, off_t(*size)) != 0 || ::fdatasync(take) != 0)
            return posixError(QStringLiteral("it can't be put back as it was"), errno);
    }
    // A record that doesn't read whole was never complete, so nothing was changed after it.
    QFile::remove(keptAside);
    return std::nullopt;
}

std::optional<Error> apply(int take, const FragmentedMovie::Plan& plan) {
    for (const FragmentedMovie::Patch& patch : plan.patches) {
        if (const int e = PositionalIo::writeAt(take, patch.bytes.data(), patch.bytes.size(), patch.offset))
            return posixError(QStringLiteral("it can't be finished"), e);
    }
    if (::fdatasync(take) != 0)
        return posixError(QStringLiteral("it can't be finished"), errno);
    return std::nullopt;
}

} // namespace KeptBytes
