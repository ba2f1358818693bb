#include "platform/writer/TakeRecoverer.h"

#include "platform/ffmpeg/FfmpegError.h"
#include "platform/ffmpeg/FfmpegHandles.h"
#include "platform/writer/FragmentedMovie.h"
#include "platform/writer/KeptBytes.h"
#include "platform/writer/TakeMarkers.h"
#include "platform/writer/WriterErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/log.h>
}

namespace {

// A take is written front to back, so nearly all of it is on the disk; a power loss leaves at
// most the last seconds unwritten. A file mostly made of holes is no take, and reading it would
// cost its whole length.
constexpr long long kUnwrittenAllowance = 256LL << 20;
// How much of the end of a finished take is decoded (from the key frame before it): the samples a
// power loss left entirely unwritten are zeros and left out before, so what is left to find is
// the last sample or two it cut through. Decoding is most of what recovery costs.
constexpr double kDecodedTailSeconds = 3.0;
// Each failed decode cuts the take before the first sample that failed; damage is at the end,
// so a few rounds find the last sample that decodes or show that none of the end does.
constexpr int kRepairRounds = 4;

// "it can't be opened: Permission denied": a clause, to be told about the take.
Error posixError(const QString& what, int code) {
    const bool noRoom = code == ENOSPC || code == EDQUOT;
    return Error::of(noRoom ? ErrorKind::NoRoom : ErrorKind::FileSystem,
                     QStringLiteral("%1: %2").arg(what, QString::fromLocal8Bit(strerror(code))));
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

// Closes the descriptor on every way out. Code that closes it by hand must set `fd` to -1, or the
// destructor would close a number that may belong to another file by then.
struct Fd {
    int fd = -1;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

// --- Decoder errors ----------------------------------------------------------------------------

// libav reports a damaged sample mostly by logging it, so a tail check counts what its own thread
// logs. libav has one log callback per process: this one passes everything else on unchanged.
thread_local int t_loggedErrors = -1; // counting when >= 0

void countingLog(void* context, int level, const char* format, va_list args) {
    if (t_loggedErrors >= 0) {
        if (level <= AV_LOG_ERROR)
            ++t_loggedErrors;
        return;
    }
    av_log_default_callback(context, level, format, args);
}

class CountedLogs final {
public:
    CountedLogs() {
        static std::once_flag installed;
        std::call_once(installed, [] { av_log_set_callback(countingLog); });
        t_loggedErrors = 0;
    }
    ~CountedLogs() { t_loggedErrors = -1; }
    int errors() const { return t_loggedErrors; }
};

struct Check {
    std::optional<Error> error;
    std::optional<uint64_t> undecodableFrom; // where in the file the first sample that fails is
};

// Decodes every track from a key frame before the last kDecodedTailSeconds to the end.
std::optional<uint64_t> firstUndecodable(AVFormatContext* context) {
    std::map<int, ffmpeg::CodecPtr> decoders;
    for (unsigned i = 0; i < context->nb_streams; ++i) {
        const AVCodecParameters* par = context->streams[i]->codecpar;
        if (par->codec_type != AVMEDIA_TYPE_VIDEO && par->codec_type != AVMEDIA_TYPE_AUDIO)
            continue;
        const AVCodec* codec = avcodec_find_decoder(par->codec_id);
        ffmpeg::CodecPtr decoder(codec ? avcodec_alloc_context3(codec) : nullptr);
        if (!decoder || avcodec_parameters_to_context(decoder.get(), par) < 0)
            continue;
        decoder->thread_count = 1; // errors are logged on this thread, by the sample that has them
        if (avcodec_open2(decoder.get(), codec, nullptr) < 0)
            continue;
        decoders.emplace(int(i), std::move(decoder));
    }
    // Back from the end the packets were read to; from the start where the end can't be found.
    const int64_t from =
        std::max<int64_t>(0, context->duration - int64_t(kDecodedTailSeconds * AV_TIME_BASE));
    if ((context->duration <= 0 || av_seek_frame(context, -1, from, AVSEEK_FLAG_BACKWARD) < 0) &&
        av_seek_frame(context, -1, 0, AVSEEK_FLAG_BACKWARD) < 0)
        return std::nullopt;
    CountedLogs logs;
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    ffmpeg::FramePtr frame = ffmpeg::makeFrame();
    std::map<int, int64_t> lastPosition;
    const auto decodes = [&](AVCodecContext* decoder, const AVPacket* p) {
        const int errorsBefore = logs.errors();
        int rc = avcodec_send_packet(decoder, p);
        if (rc < 0 && rc != AVERROR(EAGAIN) && rc != AVERROR_EOF)
            return false;
        while ((rc = avcodec_receive_frame(decoder, frame.get())) >= 0) {
            const bool damaged = frame->decode_error_flags != 0 || (frame->flags & AV_FRAME_FLAG_CORRUPT);
            av_frame_unref(frame.get());
            if (damaged)
                return false;
        }
        return (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) && logs.errors() == errorsBefore;
    };
    while (av_read_frame(context, packet.get()) >= 0) {
        const auto it = decoders.find(packet->stream_index);
        const int64_t position = packet->pos;
        const bool good = it == decoders.end() || decodes(it->second.get(), packet.get());
        av_packet_unref(packet.get());
        if (!good && position >= 0)
            return uint64_t(position);
        if (it != decoders.end())
            lastPosition[it->first] = position;
    }
    for (auto& [index, decoder] : decoders) {
        if (!decodes(decoder.get(), nullptr) && lastPosition.count(index) && lastPosition[index] >= 0)
            return uint64_t(lastPosition[index]);
    }
    return std::nullopt;
}

Check check(const QString& movie) {
    const Result<FragmentedMovie::Facts> facts = FragmentedMovie::inspect(movie);
    if (!facts)
        return {facts.error(), std::nullopt};
    if (facts.value().layout != FragmentedMovie::Layout::Standard || facts.value().fragments > 0)
        return {Error::lumora(QStringLiteral("the movie's index is incomplete")), std::nullopt};
    AVFormatContext* raw = nullptr;
    int rc = avformat_open_input(&raw, QFile::encodeName(movie).constData(), nullptr, nullptr);
    if (rc < 0)
        return {WriterErrors::other(QStringLiteral("it can't be opened as a movie (%1)").arg(ffmpeg::errorText(rc))),
                std::nullopt};
    ffmpeg::InputPtr context(raw);
    if ((rc = avformat_find_stream_info(context.get(), nullptr)) < 0)
        return {WriterErrors::other(QStringLiteral("its tracks can't be read (%1)").arg(ffmpeg::errorText(rc))),
                std::nullopt};
    if (av_find_best_stream(context.get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0) < 0)
        return {Error::lumora(QStringLiteral("it has no video")), std::nullopt};
    ffmpeg::PacketPtr packet = ffmpeg::makePacket();
    long long packets = 0;
    while ((rc = av_read_frame(context.get(), packet.get())) >= 0) {
        ++packets;
        av_packet_unref(packet.get());
    }
    if (rc != AVERROR_EOF)
        return {WriterErrors::other(QStringLiteral("it can't be read to its end (%1)").arg(ffmpeg::errorText(rc))),
                std::nullopt};
    if (packets == 0)
        return {Error::lumora(QStringLiteral("it holds no video frame")), std::nullopt};
    if (const std::optional<uint64_t> from = firstUndecodable(context.get()))
        return {Error::lumora(QStringLiteral("its end doesn't decode")), from};
    return {};
}

// A regular file that was written, not a device, a pipe or a file of holes.
std::optional<Error> plausibleTake(const struct stat& st) {
    if (!S_ISREG(st.st_mode))
        return Error::lumora(QStringLiteral("it isn't a regular file"));
    const long long allocated = static_cast<long long>(st.st_blocks) * 512;
    if (st.st_size - allocated > kUnwrittenAllowance && allocated < st.st_size / 2)
        return Error::lumora(QStringLiteral("most of it was never written"));
    return std::nullopt;
}

} // namespace

TakeRecoverer::TakeRecoverer(std::shared_ptr<TakeMarkers> markers)
    : m_markers(std::move(markers)) {}

std::optional<Error> TakeRecoverer::verify(const QString& movie) {
    return check(movie).error;
}

std::optional<Error> TakeRecoverer::recover(const QString& take, const QString& keptAside,
                                            std::optional<double> longestSeconds) {
    const QByteArray name = QFile::encodeName(take);
    // Looked at before it is opened, since opening a device can do something; then opened without
    // blocking, so a pipe put there meanwhile can't hold recovery in open(), and looked at again.
    struct stat st {};
    if (::lstat(name.constData(), &st) != 0)
        return posixError(QStringLiteral("it can't be read"), errno);
    if (S_ISLNK(st.st_mode))
        return Error::lumora(QStringLiteral("it is a link, not a take"));
    if (std::optional<Error> implausible = plausibleTake(st))
        return implausible;
    Fd fd{::open(name.constData(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK)};
    if (fd.fd < 0 && errno == ELOOP)
        return Error::lumora(QStringLiteral("it is a link, not a take"));
    if (fd.fd < 0)
        return posixError(QStringLiteral("it can't be opened"), errno);
    if (::fstat(fd.fd, &st) != 0)
        return posixError(QStringLiteral("it can't be read"), errno);
    if (std::optional<Error> implausible = plausibleTake(st))
        return implausible;
    if (std::optional<Error> failure = KeptBytes::putBack(fd.fd, keptAside))
        return failure;

    // Finished or put back, the take keeps the times it had: they say when it was recorded.
    const struct timespec times[2] = {st.st_atim, st.st_mtim};
    const auto keepTimes = [&](std::optional<Error> outcome) {
        ::futimens(fd.fd, times);
        return outcome;
    };
    FragmentedMovie::Repair repair;
    repair.longestSeconds = longestSeconds;
    std::optional<Error> failure;
    for (int round = 0; round < kRepairRounds; ++round) {
        const Result<FragmentedMovie::Plan> plan = FragmentedMovie::planRepair(fd.fd, take, repair);
        if (!plan)
            return keepTimes(plan.error());
        if ((failure = KeptBytes::keep(fd.fd, plan.value(), keptAside)))
            return keepTimes(failure);
        failure = KeptBytes::apply(fd.fd, plan.value());
        const Check result = failure ? Check{} : check(take);
        if (!failure && !result.error) {
            QFile::remove(keptAside);
            return keepTimes(std::nullopt);
        }
        if (std::optional<Error> undone = KeptBytes::putBack(fd.fd, keptAside))
            return keepTimes(undone);
        if (failure)
            return keepTimes(failure);
        failure = result.error;
        if (!result.undecodableFrom || *result.undecodableFrom >= repair.cutFrom)
            break;
        repair.cutFrom = *result.undecodableFrom;
    }
    return keepTimes(failure);
}

TakeRecoverer::Report TakeRecoverer::recoverAll() {
    Report report;
    for (const TakeMarkers::Entry& entry : m_markers->entries()) {
        if (TakeMarkers::writerMayBeAlive(entry))
            continue; // another Lumora is still writing it
        const QFileInfo take(entry.take);
        const QString keptAside = entry.marker + QStringLiteral(".kept");
        if (!take.exists() && !take.isSymLink()) {
            // Its folder is there but the take is not: moved or deleted by hand, nothing to recover.
            // Without its folder it may be on a disk that isn't there now: asked again next time.
            if (take.dir().exists()) {
                m_markers->clear(entry.take);
                QFile::remove(keptAside);
            }
            continue;
        }
        if (nothingRecorded(entry.take)) {
            // Killed before anything was recorded: an empty file is no recording to tell about.
            QFile::remove(entry.take);
            m_markers->clear(entry.take);
            QFile::remove(keptAside);
            continue;
        }
        std::optional<Error> failure;
        // A take finished by a dying process only needs its check (once nothing of an earlier
        // recovery of it is left to put back).
        const bool checkOnly = entry.stage == TakeMarkers::Stage::Finished && take.isFile() &&
                               !take.isSymLink() && !QFileInfo::exists(keptAside);
        if (checkOnly)
            failure = verify(entry.take);
        if (!checkOnly || failure) {
            // The marker was written as the take started, the take last as it was written.
            const QFileInfo marker(entry.marker);
            std::optional<double> longest;
            if (entry.stage == TakeMarkers::Stage::Recording && marker.lastModified() <= take.lastModified())
                longest = double(marker.lastModified().msecsTo(take.lastModified())) / 1000.0;
            failure = recover(entry.take, keptAside, longest);
        }
        if (!failure) {
            report.recovered.push_back(entry.take);
            m_markers->clear(entry.take);
            continue;
        }
        report.failed.emplace_back(entry.take, *failure);
        // A take that isn't a movie is named once; a lack of room is worth another try later.
        if (failure->kind != ErrorKind::FileSystem && failure->kind != ErrorKind::NoRoom) {
            m_markers->clear(entry.take);
            QFile::remove(keptAside);
        }
    }
    return report;
}
