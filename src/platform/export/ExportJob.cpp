#include "platform/export/ExportJob.h"

#include "platform/base/ExclusiveFile.h"
#include "platform/ffmpeg/FfmpegError.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

// The audio path asks the demuxer for its timeline while it is being constructed, so m_demuxer
// must stay declared before it. The request and the cancel flag are held by reference and must
// outlive the job.
ExportJob::ExportJob(const ExportRequest& request, const std::atomic<bool>& cancelled,
                     std::function<void(float)> advance, std::atomic<VideoRoute>& route)
    : m_request(request)
    , m_cancelled(cancelled)
    , m_advance(std::move(advance))
    , m_routeSeen(route)
    , m_video(m_demuxer, request.bounds, [this](double seconds) { reportTime(seconds); })
    , m_audio(m_demuxer) {}

ExportOutcome ExportJob::run() {
    if (QFileInfo(m_request.source).absoluteFilePath() == QFileInfo(m_request.destination).absoluteFilePath())
        return {ExportStatus::Failed,
                Error::lumora(QStringLiteral("The export would replace the recording itself."))};
    const QFileInfo destination(m_request.destination);
    // A name nobody can predict, created here: a link planted at a fixed temporary name in a
    // shared folder would make the export write wherever it points.
    int created = 0;
    // The temporary file sits in the destination's folder because a rename cannot cross file
    // systems.
    const std::optional<QString> temporary = ExclusiveFile::createUnique(
        destination.absolutePath(), QStringLiteral(".%1.").arg(destination.fileName()),
        QStringLiteral(".part"), &created);
    m_temporary = temporary.value_or(QString());
    // Created even when there is no temporary file, since the muxer words the error with the
    // destination's name.
    m_muxer = std::make_unique<ExportMuxer>(m_temporary, m_request.destination);
    if (!temporary)
        return {ExportStatus::Failed, m_muxer->writeError(AVERROR(created))};

    std::optional<Error> error = prepare();
    if (!error)
        error = transcode();
    if (!error && !m_cancelled.load())
        error = m_muxer->finish();

    // Read after finish(), so a cancellation during that step still discards the file; one that
    // comes later has no effect.
    const bool cancelled = m_cancelled.load();
    m_muxer->close();
    if (error || cancelled) {
        QFile::remove(m_temporary);
        // Cancellation outranks an error met in the same run.
        if (cancelled)
            return {ExportStatus::Cancelled, Error::lumora(QStringLiteral("The export was cancelled."))};
        return {ExportStatus::Failed, error};
    }
    if (std::rename(QFile::encodeName(m_temporary).constData(),
                    QFile::encodeName(m_request.destination).constData()) != 0) {
        // Saved before the removal, which may overwrite errno.
        const int code = errno;
        QFile::remove(m_temporary);
        return {ExportStatus::Failed, m_muxer->writeError(AVERROR(code))};
    }
    return {ExportStatus::Completed, std::nullopt, m_demuxer.shortfall()};
}

std::optional<Error> ExportJob::prepare() {
    if (auto error = m_demuxer.open(m_request.source, m_request.range))
        return error;
    if (auto error = m_video.setUp())
        return error;
    m_routeSeen.store(m_video.route());
    if (auto error = m_audio.setUp(soundEnd()))
        return error;
    if (!m_video.present() && !m_audio.present())
        return Error::lumora(QStringLiteral("The recording has no picture and no sound to export."));
    if (auto error = m_muxer->prepare())
        return error;
    if (m_video.present())
        if (auto error = m_video.addStream(*m_muxer))
            return error;
    if (m_audio.present())
        if (auto error = m_audio.addStream(*m_muxer))
            return error;
    return m_muxer->writeHeader(packetBound());
}

// The sound of a take runs on past its picture by the encoder's padding of its last frame, which
// is no sound anybody recorded: the export ends its sound with its picture then. Sound that runs
// on for longer (a picture that stopped early) is all kept.
double ExportJob::soundEnd() const {
    constexpr double kPadding = 0.1;
    const double none = std::numeric_limits<double>::infinity();
    if (!m_video.present())
        return none;
    const AVFormatContext* source = m_demuxer.context();
    const double pictureEnd = m_demuxer.streamEnd(source->streams[m_video.streamIndex()]);
    double end = -none;
    for (unsigned i = 0; i < source->nb_streams; ++i)
        if (source->streams[i]->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            end = std::max(end, m_demuxer.streamEnd(source->streams[i]));
    return std::isfinite(pictureEnd) && end - pictureEnd < kPadding ? pictureEnd : none;
}

// No more packets than this go into the output: the picture has at most the source's frames
// and the two a trimmed range may repeat, the sound one AAC frame per kAacFrame samples of the
// output's length. Unknown when the source's index is not a full list or its length is unknown.
std::optional<int64_t> ExportJob::packetBound() const {
    constexpr int64_t kRepeatedFrames = 4;
    constexpr int64_t kAacFrame = 1024;
    constexpr int64_t kAacPriming = 16;
    int64_t bound = 0;
    if (m_video.present()) {
        const std::optional<int64_t> frames =
            m_demuxer.indexedPackets(m_demuxer.context()->streams[m_video.streamIndex()]);
        if (!frames)
            return std::nullopt;
        bound += *frames + kRepeatedFrames;
    }
    if (m_audio.present()) {
        const double seconds = m_demuxer.timeline().total;
        if (!(seconds > 0) || !std::isfinite(seconds))
            return std::nullopt;
        // For 10 s of sound, 480000 / 1024 rounds up to 469, plus 16 makes 485. With 300 indexed
        // pictures, counted as 304, the bound is 789, from which the muxer sizes the space it
        // reserves for the index.
        bound += int64_t(std::ceil(seconds * ExportAudioMix::kRate / kAacFrame)) + kAacPriming;
    }
    return bound;
}

std::optional<Error> ExportJob::transcode() {
    auto work = [this](auto&& body) {
        if (auto error = body())
            fail(*error);
        if (m_cancelled.load()) // a demuxer waiting on a full queue must not wait forever
            m_videoQueue.abort();
    };
    const std::function<bool()> stopped = [this] { return this->stopped(); };
    std::thread video, audio;
    if (m_video.present()) {
        m_demuxer.route(m_video.streamIndex(), m_videoQueue, true);
        video = std::thread(work, [&] { return m_video.run(m_videoQueue, stopped, m_demuxer.damaged()); });
    }
    const ExportProgress audioProgress =
        m_video.present() ? ExportProgress()
                          : ExportProgress([this](double seconds) { reportTime(seconds); });
    if (m_audio.present())
        audio = std::thread(work, [&] { return m_audio.run(stopped, audioProgress); });
    std::optional<Error> readError = m_video.present() ? m_demuxer.readPackets(stopped) : std::nullopt;
    if (video.joinable())
        video.join();
    if (audio.joinable())
        audio.join();
    if (readError)
        return readError;
    if (!m_video.present())
        m_demuxer.noteReadEnd(m_audio.readEnd());
    std::lock_guard lock(m_errorMutex);
    return m_error;
}

void ExportJob::fail(Error error) {
    {
        std::lock_guard lock(m_errorMutex);
        if (!m_error)
            m_error = std::move(error);
    }
    m_failed = true;
    m_videoQueue.abort();
}

void ExportJob::reportTime(double outSeconds) {
    const double total = m_demuxer.timeline().total;
    // Without a known length nothing is reported. Otherwise 30 of 120 s gives 0.25, and the value
    // stays at 0.99 or below because finishing and renaming the file are still to come.
    if (total > 0)
        m_advance(float(std::clamp(outSeconds / total, 0.0, 0.99)));
}
