#include "Recorder.h"

#include "capture/QualityPreset.h"
#include "platform/base/MainQueue.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <unistd.h>

#include <cmath>
#include <future>

namespace {

constexpr auto kLevelReportInterval = std::chrono::milliseconds(80);

void removeFile(const QString& path) { QFile::remove(path); } // a failure to delete is ignored

QString bytesText(uint64_t bytes) {
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

// A file the writer kept for the user: it exists and holds something.
bool keptFile(const QString& path) {
    return QFileInfo(path).size() > 0;
}

} // namespace

Recorder::Recorder(Services services)
    : m_services(std::move(services))
    , m_clock(m_services.clock ? m_services.clock : std::make_shared<SystemRecorderClock>()) {}

Recorder::~Recorder() {
    if (state() != State::idle)
        discard(beginEnding(), m_fileURL);
}

// ---------------------------------------------------------------------------------------------
// Start

uint64_t Recorder::DiskBudget::reserve() const {
    constexpr uint64_t kFloor = 64'000'000;
    constexpr double kSeconds = 15;
    return std::max(kFloor, uint64_t(bytesPerSecond * kSeconds));
}

uint64_t Recorder::DiskBudget::toStart() const {
    constexpr double kSeconds = 120;
    return uint64_t(bytesPerSecond * kSeconds) + reserve();
}

Recorder::DiskBudget Recorder::diskBudget(const RecordingOptions& options,
                                          const VideoEncoderSettings& video) {
    double bits = video.averageBitRate;
    if (options.micOn)
        bits += audioEncoderSettings(1).encoderBitRate;
    if (options.systemAudio)
        bits += audioEncoderSettings(2).encoderBitRate;
    return DiskBudget{bits / 8};
}

Result<Recorder::Started> Recorder::setUpCapture(const RecordingOptions& options,
                                                 const QString& destination) {
    Result<ShareableContent> content = m_services.capture->shareableContent(false, false);
    if (!content)
        return content.error();

    const std::vector<CaptureDisplay>& displays = content->displays;
    if (displays.empty())
        return Error::lumora(QStringLiteral("No display found to record."));
    const CaptureDisplay* display = &displays.front();
    for (const CaptureDisplay& d : displays) {
        if (d.displayID == options.displayID) {
            display = &d;
            break;
        }
    }

    const pid_t self = getpid();
    std::vector<CaptureWindow> included;
    for (const CaptureWindow& w : content->windows) {
        const long long asSigned = static_cast<int32_t>(w.windowID);
        for (long long number : options.includedWindowNumbers) {
            if (number == asSigned || number == static_cast<long long>(w.windowID)) {
                included.push_back(w);
                break;
            }
        }
    }
    std::optional<ContentFilter> filter;
    for (const CaptureApplication& app : content->applications) {
        if (app.processID == self) {
            filter.emplace(*display, std::vector<CaptureApplication>{app}, std::move(included));
            break;
        }
    }
    if (!filter)
        filter.emplace(*display);

    const QualityPreset preset = QualityPreset::forIndex(options.quality);
    const VideoDimensions size =
        videoDimensions(static_cast<double>(filter->pointPixelScale()), filter->contentRect().size(), preset.sizeLimit);

    StreamConfiguration config;
    config.width = size.width;
    config.height = size.height;
    config.minimumFrameInterval = MediaTime::make(1, preset.frameRate);
    config.showsCursor = true;
    config.queueDepth = 8;
    config.colorSpaceName = QStringLiteral("sRGB");
    config.capturesAudio = options.systemAudio;
    config.excludesCurrentProcessAudio = true;
    config.sampleRate = 48000;
    config.channelCount = 2;
    if (options.micOn) {
        config.captureMicrophone = true;
        if (options.micID)
            config.microphoneCaptureDeviceID = options.micID;
    }

    const DiskBudget budget = diskBudget(options, videoEncoderSettings(preset, size));
    if (m_services.space) {
        const QString folder = QFileInfo(destination).absolutePath();
        const std::optional<uint64_t> left = m_services.space->bytesAvailable(folder);
        if (left && *left < budget.toStart())
            return Error::lumora(
                QStringLiteral("There isn't enough free space to record: %1 are free in “%2”, and two "
                               "minutes at this quality need about %3. Free some space or choose "
                               "another recordings folder.")
                    .arg(bytesText(*left), folder, bytesText(budget.toStart())));
    }

    // A destination that already existed is not ours to delete on failure.
    const bool existedBefore = QFile::exists(destination);
    const auto discardFile = [&] {
        if (!existedBefore)
            removeFile(destination);
    };

    Result<std::unique_ptr<MovieWriter>> created = m_services.writers->create(destination, MovieFileType::QuickTimeMovie);
    if (!created)
        return created.error();
    std::shared_ptr<MovieWriter> writer = std::move(created.value());

    std::shared_ptr<WriterInput> videoIn = writer->makeVideoInput(videoEncoderSettings(preset, size));
    if (!videoIn)
        return Error::lumora(QStringLiteral("Can't configure video encoder."));
    videoIn->setExpectsMediaDataInRealTime(true);
    if (!writer->canAddInput(*videoIn))
        return Error::lumora(QStringLiteral("Can't configure video encoder."));
    writer->addInput(videoIn);

    const auto audioInput = [&](int channels) -> std::shared_ptr<WriterInput> {
        std::shared_ptr<WriterInput> input = writer->makeAudioInput(audioEncoderSettings(channels));
        if (!input)
            return nullptr;
        input->setExpectsMediaDataInRealTime(true);
        if (!writer->canAddInput(*input))
            return nullptr; // recorded without that track
        writer->addInput(input);
        return input;
    };
    std::shared_ptr<WriterInput> micIn = options.micOn ? audioInput(1) : nullptr;
    std::shared_ptr<WriterInput> sysIn = options.systemAudio ? audioInput(2) : nullptr;

    if (!writer->startWriting()) {
        const std::optional<Error> error = writer->error();
        discardFile();
        return error ? *error : Error::lumora(QStringLiteral("Couldn't start writing the file."));
    }

    m_q.sync([&] {
        m_writer = writer;
        m_videoIn = videoIn;
        m_micIn = micIn;
        m_sysIn = sysIn;
        m_sessionStarted = false;
        m_paused = false;
        m_offset = MediaTime::zero();
        m_lastVideoPTS = MediaTime::invalid();
        m_writerFailureReported = false;
    });

    // Any failure from here on leaves a started file behind; abandon it so no half-file stays.
    const auto abandon = [&](const Error& error) -> Result<Started> {
        m_q.sync([&] {
            if (m_writer == writer) {
                writer->cancelWriting();
                clear();
            }
        });
        discardFile();
        return error;
    };

    std::unique_ptr<CaptureStream> stream = m_services.capture->makeStream(*filter, config, this);
    if (!stream)
        return abandon(Error::lumora(QStringLiteral("Couldn't start capturing the display.")));
    if (std::optional<Error> e = stream->addStreamOutput(this, StreamOutputType::Screen, &m_q))
        return abandon(*e);
    if (options.systemAudio) {
        if (std::optional<Error> e = stream->addStreamOutput(this, StreamOutputType::Audio, &m_q))
            return abandon(*e);
    }
    if (options.micOn) {
        if (std::optional<Error> e = stream->addStreamOutput(this, StreamOutputType::Microphone, &m_q))
            return abandon(*e);
    }
    if (std::optional<Error> e = stream->startCapture())
        return abandon(*e);
    return Started{std::move(stream), budget};
}

void Recorder::didStart(Started started, const QString& destination) {
    m_stream = std::move(started.stream);
    watchDiskSpace(destination, started.budget);
    m_fileURL = destination;
    m_startDate = clock().now();
    m_pauseDate.reset();
    m_pausedTotal = 0;
    m_state = State::recording;
}

void Recorder::watchDiskSpace(const QString& destination, const DiskBudget& budget) {
    if (!m_services.space)
        return;
    const QString folder = QFileInfo(destination).absolutePath();
    std::weak_ptr<int> alive = m_alive;
    const std::function<void(const Error&)> callback = onUnexpectedStop;
    m_spaceWatch = std::make_unique<DiskSpaceWatch>(
        m_services.space, folder, budget.reserve(), m_services.spaceCheckInterval,
        [alive, callback, folder](uint64_t left) {
            if (!callback)
                return;
            // Stopped through the unexpected-stop path, so the take is finished and reviewed as usual.
            const Error full = Error::lumora(
                QStringLiteral(
                    "The disk is almost full: %1 are left in “%2”. The recording was stopped and saved.")
                    .arg(bytesText(left), folder));
            MainQueue::post([alive, callback, full] {
                if (!alive.expired())
                    callback(full);
            });
        });
}

std::optional<Error> Recorder::startAndWait(const RecordingOptions& options, const QString& destination) {
    Result<Started> result = setUpCapture(options, destination);
    if (!result)
        return result.error();
    didStart(std::move(result.value()), destination);
    return std::nullopt;
}

void Recorder::start(const RecordingOptions& options, const QString& destination,
                     std::function<void(std::optional<Error>)> completion) {
    std::weak_ptr<int> alive = m_alive;
    m_control.async([this, alive, options, destination, completion = std::move(completion)]() mutable {
        auto result = std::make_shared<Result<Started>>(setUpCapture(options, destination));
        MainQueue::post([this, alive, result, destination, completion = std::move(completion)] {
            if (alive.expired())
                return;
            if (!*result) {
                completion(result->error());
                return;
            }
            didStart(std::move(result->value()), destination);
            completion(std::nullopt);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Pause, resume, elapsed

void Recorder::pause() {
    if (state() != State::recording)
        return;
    m_q.async([this] {
        m_paused = true;
        m_pauseStartedAt = clock().hostTime();
    });
    m_pauseDate = clock().now();
    m_state = State::paused;
}

void Recorder::resume() {
    if (state() != State::paused)
        return;
    m_q.async([this] {
        if (m_pauseStartedAt.isValid())
            m_offset = m_offset + (clock().hostTime() - m_pauseStartedAt);
        m_paused = false;
    });
    if (m_pauseDate)
        m_pausedTotal += std::chrono::duration<double>(clock().now() - *m_pauseDate).count();
    m_pauseDate.reset();
    m_state = State::recording;
}

double Recorder::elapsed() const {
    if (!m_startDate)
        return 0;
    const RecorderClock::WallTime end = m_pauseDate ? *m_pauseDate : clock().now();
    return std::chrono::duration<double>(end - *m_startDate).count() - m_pausedTotal;
}

// ---------------------------------------------------------------------------------------------
// Routing, on q

SampleBufferRef Recorder::retime(const SampleBufferRef& sample) const {
    if (compare(m_offset, MediaTime::zero()) == 0)
        return sample;
    if (sample->timingEntryCount() <= 0)
        return sample;
    std::vector<SampleTimingInfo> timing = sample->timingInfo();
    for (SampleTimingInfo& t : timing) {
        t.presentationTimeStamp = t.presentationTimeStamp - m_offset;
        if (t.decodeTimeStamp.isValid())
            t.decodeTimeStamp = t.decodeTimeStamp - m_offset;
    }
    return SampleBuffer::copyWithNewTiming(*sample, std::move(timing));
}

bool Recorder::isCompleteFrame(const SampleBuffer& sample) {
    const auto& attachments = sample.attachments();
    if (!attachments || attachments->empty())
        return false;
    const AttachmentDictionary& info = attachments->front();
    if (info.empty())
        return false;
    const auto it = info.find(SampleAttachmentKey::frameStatus);
    if (it == info.end())
        return false;
    const int64_t* status = std::get_if<int64_t>(&it->second);
    return status && *status == static_cast<int64_t>(FrameStatus::Complete);
}

float Recorder::levelForPeak(float peak) {
    float level = (20.0f * std::log10(std::max(peak, 0.00001f)) + 50.0f) / 50.0f;
    if (level > 1.0f)
        level = 1.0f;
    if (!(level >= 0.0f))
        level = 0.0f;
    return level;
}

void Recorder::reportLevel(const SampleBuffer& sample) {
    const std::function<void(float)> callback = onMicLevel;
    if (!callback)
        return;
    const RecorderClock::WallTime now = clock().now();
    if (m_lastLevelReport && now - *m_lastLevelReport <= kLevelReportInterval)
        return;
    m_lastLevelReport = now; // an unmeasurable buffer still uses up its slot

    const AudioFormat* format = sample.audioFormat();
    if (!format || format->formatID != kAudioFormatLinearPCM || !(format->formatFlags & kAudioFormatFlagIsFloat))
        return;
    const auto& planes = sample.payload()->planes();
    if (planes.size() != 1) // the level is read from a list with room for one buffer
        return;
    const MediaPayload::Plane& plane = planes.front();
    if (!plane.data || plane.size < 4)
        return;
    const size_t n = plane.size / 4;
    const auto* samples = reinterpret_cast<const float*>(plane.data);
    float peak = 0;
    for (size_t i = 0; i < n; i += 4) // every fourth sample is enough for a meter
        peak = std::max(peak, std::fabs(samples[i]));
    const float level = levelForPeak(peak);

    std::weak_ptr<int> alive = m_alive;
    MainQueue::post([alive, callback, level] {
        if (!alive.expired())
            callback(level);
    });
}

void Recorder::streamDidOutputSampleBuffer(CaptureStream&, const SampleBufferRef& sample, StreamOutputType type) {
    if (!sample || !sample->isValid())
        return;
    if (!m_writer)
        return;
    if (m_writer->status() != WriterStatus::Writing) {
        reportWriterFailure();
        return;
    }
    if (type == StreamOutputType::Microphone)
        reportLevel(*sample);
    if (m_paused)
        return;

    std::shared_ptr<WriterInput> target;
    switch (type) {
    case StreamOutputType::Screen: {
        if (!isCompleteFrame(*sample))
            return;
        SampleBufferRef frame = retime(sample);
        if (!frame)
            return;
        const MediaTime pts = frame->presentationTimeStamp();
        if (!m_sessionStarted) {
            m_writer->startSession(pts);
            m_sessionStarted = true;
            m_sessionStartedAt = pts;
        }
        if (m_videoIn && m_videoIn->isReadyForMoreMediaData() && m_videoIn->append(frame))
            m_lastVideoPTS = pts;
        return;
    }
    case StreamOutputType::Audio:
        if (!m_sessionStarted)
            return;
        target = m_sysIn;
        break;
    case StreamOutputType::Microphone:
        if (!m_sessionStarted)
            return;
        target = m_micIn;
        break;
    default:
        return;
    }
    if (!target || !target->isReadyForMoreMediaData())
        return;
    if (SampleBufferRef retimed = retime(sample))
        target->append(retimed);
}

// ---------------------------------------------------------------------------------------------
// Stop, cancel, unexpected stop

MediaTime Recorder::sessionEndTime() const {
    const MediaTime t = m_paused ? m_pauseStartedAt : clock().hostTime();
    MediaTime end = t - m_offset;
    if (m_lastVideoPTS.isValid() && compare(end, m_lastVideoPTS) < 0)
        end = m_lastVideoPTS;
    return end;
}

void Recorder::clear() {
    m_writer.reset();
    m_videoIn.reset();
    m_micIn.reset();
    m_sysIn.reset();
    m_sessionStarted = false;
    m_paused = false;
    m_offset = MediaTime::zero();
    m_lastVideoPTS = MediaTime::invalid();
}

std::unique_ptr<CaptureStream> Recorder::beginEnding() {
    m_spaceWatch.reset();
    std::unique_ptr<CaptureStream> stream = std::move(m_stream);
    m_state = State::idle;
    m_startDate.reset();
    return stream;
}

std::optional<QString> Recorder::finish(std::unique_ptr<CaptureStream> stream, std::optional<QString> url) {
    if (stream)
        stream->stopCapture(); // an error here changes nothing: the file is finished either way
    stream.reset();

    // Shared: the writer's completion may still be returning from set_value when we wake up.
    auto handedBack = std::make_shared<std::promise<std::optional<QString>>>();
    std::future<std::optional<QString>> result = handedBack->get_future();
    m_q.async([this, url, handedBack] {
        if (m_writer && m_writer->status() == WriterStatus::Writing && m_sessionStarted) {
            m_writer->endSession(sessionEndTime());
            for (const std::shared_ptr<WriterInput>& input : {m_videoIn, m_micIn, m_sysIn}) {
                if (input)
                    input->markAsFinished();
            }
            std::weak_ptr<MovieWriter> writer = m_writer;
            m_writer->finishWriting([this, writer, url, handedBack] {
                std::shared_ptr<MovieWriter> w = writer.lock();
                const bool completed = w && w->status() == WriterStatus::Completed;
                m_q.async([this] { clear(); });
                handedBack->set_value(completed ? url : std::nullopt);
            });
            return;
        }
        // A writer that failed mid-take (a full disk) keeps what it wrote: it is finished as far as
        // it can be, and the take is handed back rather than deleted.
        if (m_writer && m_writer->status() == WriterStatus::Failed && m_sessionStarted) {
            m_writer->finishWriting([this, url, handedBack] {
                m_q.async([this] { clear(); });
                handedBack->set_value(url && keptFile(*url) ? url : std::nullopt);
            });
            return;
        }
        if (m_writer)
            m_writer->cancelWriting();
        if (url)
            removeFile(*url);
        clear();
        handedBack->set_value(std::nullopt);
    });
    return result.get();
}

bool Recorder::worthTrashing() const {
    return m_services.moveToTrash && m_writer && m_writer->status() == WriterStatus::Writing && m_sessionStarted &&
           (sessionEndTime() - m_sessionStartedAt).seconds() >= kShortestTrashedTake;
}

void Recorder::discard(std::unique_ptr<CaptureStream> stream, std::optional<QString> url) {
    if (stream)
        stream->stopCapture();
    stream.reset();
    bool toTrash = false;
    m_q.sync([this, &toTrash] { toTrash = worthTrashing(); });
    if (toTrash && url) {
        // Finished first: a take in the trash is only worth getting back if it plays.
        if (const std::optional<QString> finished = finish(nullptr, url))
            m_services.moveToTrash(*finished); // refused: the take stays where it was, never deleted
        return;
    }
    m_q.sync([this, &url] {
        if (m_writer)
            m_writer->cancelWriting();
        if (url)
            removeFile(*url);
        clear();
    });
}

std::optional<QString> Recorder::stopAndWait() {
    if (state() == State::idle)
        return std::nullopt;
    std::unique_ptr<CaptureStream> stream = beginEnding();
    return finish(std::move(stream), m_fileURL);
}

void Recorder::cancelAndWait() {
    if (state() == State::idle)
        return;
    std::unique_ptr<CaptureStream> stream = beginEnding();
    discard(std::move(stream), m_fileURL);
}

void Recorder::stop(std::function<void(std::optional<QString>)> completion) {
    if (state() == State::idle) {
        completion(std::nullopt);
        return;
    }
    auto stream = std::make_shared<std::unique_ptr<CaptureStream>>(beginEnding());
    std::weak_ptr<int> alive = m_alive;
    m_control.async([this, alive, stream, url = m_fileURL, completion = std::move(completion)]() mutable {
        std::optional<QString> result = finish(std::move(*stream), url);
        MainQueue::post([alive, result, completion = std::move(completion)] {
            if (!alive.expired())
                completion(result);
        });
    });
}

void Recorder::cancel(std::function<void()> completion) {
    if (state() == State::idle) {
        completion();
        return;
    }
    auto stream = std::make_shared<std::unique_ptr<CaptureStream>>(beginEnding());
    std::weak_ptr<int> alive = m_alive;
    m_control.async([this, alive, stream, url = m_fileURL, completion = std::move(completion)]() mutable {
        discard(std::move(*stream), url);
        MainQueue::post([alive, completion = std::move(completion)] {
            if (!alive.expired())
                completion();
        });
    });
}

void Recorder::reportWriterFailure() {
    // A writer that fails mid-take (a full disk) would otherwise go unnoticed until the user
    // stops, and then read as "nothing was recorded". Told once, like a stream that stopped.
    if (m_writerFailureReported || m_writer->status() != WriterStatus::Failed)
        return;
    m_writerFailureReported = true;
    const std::optional<Error> error = m_writer->error();
    const std::function<void(const Error&)> callback = onUnexpectedStop;
    if (!callback)
        return;
    const Error reported = error ? *error : Error::lumora(QStringLiteral("The recording could not be written."));
    std::weak_ptr<int> alive = m_alive;
    MainQueue::post([alive, callback, reported] {
        if (!alive.expired())
            callback(reported);
    });
}

void Recorder::streamDidStopWithError(CaptureStream&, const Error& error) {
    const std::function<void(const Error&)> callback = onUnexpectedStop;
    if (!callback)
        return;
    std::weak_ptr<int> alive = m_alive;
    MainQueue::post([alive, callback, error] {
        if (!alive.expired())
            callback(error);
    });
}
