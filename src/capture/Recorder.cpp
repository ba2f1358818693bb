#include "Recorder.h"

#include "capture/QualityPreset.h"
#include "platform/base/MainQueue.h"
#include "platform/base/ScopeGuard.h"

#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include <unistd.h>

#include <cmath>
#include <future>

namespace {

// At most one level goes to the meter in this time, however often microphone buffers arrive.
constexpr auto kLevelReportInterval = std::chrono::milliseconds(80);

void removeFile(const QString& path) { QFile::remove(path); } // a failure to delete is ignored

// SI units count in thousands, so 274086400 reads as about 274.1 MB in an English locale.
QString bytesText(uint64_t bytes) {
    return QLocale().formattedDataSize(qint64(bytes), 1, QLocale::DataSizeSIFormat);
}

// A file the writer kept for the user: it exists and holds something.
bool keptFile(const QString& path) { return QFileInfo(path).size() > 0; }

// What a writer that finished (or failed) left at `url`, the path it was given.
TakeOutcome writtenTake(const MovieWriter* writer, const QString& url) {
    using Kind = TakeOutcome::Kind;
    if (!writer)
        return {};
    const std::optional<Error> error = writer->error();
    const std::optional<WrittenFile> written = writer->writtenFile();
    if (!written) { // a writer that can't say where its file went: judged at the path it was given
        if (writer->status() == WriterStatus::Completed)
            return TakeOutcome::at(Kind::finished, url);
        return keptFile(url) ? TakeOutcome::at(Kind::unfinished, url, error) : TakeOutcome{};
    }
    if (!written->path)
        return TakeOutcome::at(Kind::lost, url);
    if (written->standard) {
        TakeOutcome finished = TakeOutcome::at(Kind::finished, *written->path);
        finished.moved = *written->path != url;
        return finished;
    }
    if (!keptFile(*written->path)) { // not even the movie's header reached the disk
        removeFile(*written->path);
        return {};
    }
    return TakeOutcome::at(error && error->kind == ErrorKind::NoRoom ? Kind::waitingForRoom
                                                                     : Kind::unfinished,
                           *written->path, error);
}

// The failure of a capture service, marked as one unless it says more already.
Error captureFailure(Error error) {
    if (error.kind == ErrorKind::General)
        error.kind = ErrorKind::Capture;
    return error;
}

} // namespace

Recorder::Recorder(Services services)
    : m_services(std::move(services))
    , m_clock(m_services.clock ? m_services.clock : std::make_shared<SystemRecorderClock>()) {}

// A take still recording or paused is treated like a cancelled one, which can still send it to the
// trash. Callbacks already posted to the main queue test m_alive before they touch the recorder.
Recorder::~Recorder() {
    if (state() == State::recording || state() == State::paused)
        discard(beginEnding(), m_fileURL);
    // Waits for a preparation still under way, so that what it opened is released here.
    m_control.sync([this] { releasePrepared(); });
}

// ---------------------------------------------------------------------------------------------
// Start

namespace {

// The display asked for, or the first one when it is gone.
Result<CaptureDisplay> chosenDisplay(const ShareableContent& content, uint32_t displayID) {
    if (content.displays.empty())
        return Error::lumora(QStringLiteral("No display found to record."));
    for (const CaptureDisplay& d : content.displays) {
        if (d.displayID == displayID)
            return d;
    }
    return content.displays.front();
}

// The display without Lumora's own windows, except those the recording shows on purpose (the
// camera bubble, the click rings).
ContentFilter contentFilter(const ShareableContent& content, const CaptureDisplay& display,
                            const std::vector<long long>& includedWindowNumbers) {
    std::vector<CaptureWindow> included;
    for (const CaptureWindow& w : content.windows) {
        // A window number may arrive as the id itself or as the id read as a signed 32-bit value.
        const long long asSigned = static_cast<int32_t>(w.windowID);
        // A windowID of 4294967290 reads as -6 when signed, so either number selects the window.
        // The break keeps a window listed in both forms from being added twice.
        for (long long number : includedWindowNumbers) {
            if (number == asSigned || number == static_cast<long long>(w.windowID)) {
                included.push_back(w);
                break;
            }
        }
    }
    const pid_t self = getpid();
    for (const CaptureApplication& app : content.applications) {
        if (app.processID == self)
            return ContentFilter(display, std::vector<CaptureApplication>{app}, std::move(included));
    }
    // Without an entry for this process there are no windows to leave out, so the plain display is
    // captured.
    return ContentFilter(display);
}

StreamConfiguration streamConfiguration(const RecordingOptions& options, const QualityPreset& preset,
                                        VideoDimensions size) {
    StreamConfiguration config;
    config.width = size.width;
    config.height = size.height;
    // The shortest time between two pictures, 1/60 s at 60 fps, and not a fixed rate: a still
    // screen may send fewer.
    config.minimumFrameInterval = MediaTime::make(1, preset.frameRate);
    config.showsCursor = true;
    config.queueDepth = 8;
    config.colorSpaceName = QStringLiteral("sRGB");
    config.capturesAudio = options.systemAudio;
    config.excludesCurrentProcessAudio = true;
    // Rate and channel count match what audioEncoderSettings(2) asks for the system sound track.
    config.sampleRate = 48000;
    config.channelCount = 2;
    if (options.micOn) {
        config.captureMicrophone = true;
        if (options.micID)
            config.microphoneCaptureDeviceID = options.micID;
    }
    return config;
}

// An audio track in real time, or none when the writer cannot take it: the take is then
// recorded without that track.
std::shared_ptr<WriterInput> addAudioInput(MovieWriter& writer, int channels) {
    std::shared_ptr<WriterInput> input = writer.makeAudioInput(audioEncoderSettings(channels));
    if (!input)
        return nullptr;
    input->setExpectsMediaDataInRealTime(true);
    if (!writer.canAddInput(*input))
        return nullptr;
    writer.addInput(input);
    return input;
}

} // namespace

// Creates the writer with its tracks and starts it. A missing video input fails the take, while a
// missing audio input leaves a null pointer, which the routing checks before each append. On an
// error the writer goes away with this call, but a file may stay behind; setUpCapture removes it.
Result<Recorder::Writing> Recorder::openWriter(const RecordingOptions& options, const QString& destination,
                                               const QualityPreset& preset, VideoDimensions size) {
    Result<std::unique_ptr<MovieWriter>> created =
        m_services.writers->create(destination, MovieFileType::QuickTimeMovie);
    if (!created)
        return created.error();
    Writing writing;
    writing.writer = std::move(created.value());

    writing.video = writing.writer->makeVideoInput(videoEncoderSettings(preset, size));
    if (!writing.video)
        return Error::lumora(QStringLiteral("Can't configure video encoder."));
    writing.video->setExpectsMediaDataInRealTime(true);
    if (!writing.writer->canAddInput(*writing.video))
        return Error::lumora(QStringLiteral("Can't configure video encoder."));
    writing.writer->addInput(writing.video);
    // Sound tracks are added before startWriting, so the choice made here holds for the whole
    // take.
    if (options.micOn)
        writing.microphone = addAudioInput(*writing.writer, 1);
    if (options.systemAudio)
        writing.systemAudio = addAudioInput(*writing.writer, 2);

    if (!writing.writer->startWriting()) {
        const std::optional<Error> error = writing.writer->error();
        return error ? *error : Error::lumora(QStringLiteral("Couldn't start writing the file."));
    }
    return writing;
}

void Recorder::installWriter(const Writing& writing) {
    m_q.sync([&] {
        m_writer = writing.writer;
        m_videoIn = writing.video;
        m_micIn = writing.microphone;
        m_sysIn = writing.systemAudio;
        m_sessionStarted = false;
        m_paused = false;
        m_offset = MediaTime::zero();
        m_micAfterCut = m_sysAfterCut = false;
        m_lastVideoPTS = MediaTime::invalid();
        m_stopAt = MediaTime::invalid();
        m_lastMicBuffer.reset();
        m_micSilenceReported = false;
        m_writerFailureReported = false;
        m_writerDrops = {};
    });
}

// Samples are delivered on m_q, the queue that owns the writer, so routing them needs no lock. On
// an error the stream is destroyed on return, and the guard in setUpCapture abandons the writer.
Result<std::unique_ptr<CaptureStream>> Recorder::openStream(const ContentFilter& filter,
                                                            const StreamConfiguration& config,
                                                            const RecordingOptions& options) {
    std::unique_ptr<CaptureStream> stream = m_services.capture->makeStream(filter, config, this);
    if (!stream)
        return Error::lumora(QStringLiteral("Couldn't start capturing the display."));
    std::vector<StreamOutputType> outputs{StreamOutputType::Screen};
    if (options.systemAudio)
        outputs.push_back(StreamOutputType::Audio);
    if (options.micOn)
        outputs.push_back(StreamOutputType::Microphone);
    for (StreamOutputType type : outputs) {
        if (std::optional<Error> e = stream->addStreamOutput(this, type, &m_q))
            return *e;
    }
    if (std::optional<Error> e = stream->startCapture())
        return *e;
    return stream;
}

// Room for fifteen more seconds, but at least 64 MB. 1920 x 1080 H264 at 60 fps with both sounds
// needs about 1,750,720 bytes a second, which makes 26,260,800, so the floor applies; 3840 x 2160
// HEVC without sound needs about 4,354,560 and makes 65,318,400, just above it.
uint64_t Recorder::DiskBudget::reserve() const {
    constexpr uint64_t kFloor = 64'000'000;
    constexpr double kSeconds = 15;
    return std::max(kFloor, uint64_t(bytesPerSecond * kSeconds));
}

uint64_t Recorder::DiskBudget::toStart() const {
    return uint64_t(bytesPerSecond * kShortestTakeWithRoom) + reserve();
}

std::optional<double> Recorder::DiskBudget::roomSeconds(uint64_t available) const {
    if (bytesPerSecond <= 0)
        return std::nullopt;
    const double seconds = available > reserve() ? double(available - reserve()) / bytesPerSecond : 0;
    return seconds < kLittleRoom ? std::optional<double>(seconds) : std::nullopt;
}

// Adds up the same bit rates the encoders are given, then converts to bytes: 13,685,760 for video,
// 128,000 for the microphone and 192,000 for system sound make 14,005,760 bits, or 1,750,720
// bytes, a second.
Recorder::DiskBudget Recorder::diskBudget(const RecordingOptions& options, const VideoEncoderSettings& video) {
    double bits = video.averageBitRate;
    if (options.micOn)
        bits += audioEncoderSettings(1).encoderBitRate;
    if (options.systemAudio)
        bits += audioEncoderSettings(2).encoderBitRate;
    return DiskBudget{bits / 8};
}

Result<std::optional<double>> Recorder::checkRoomToStart(const QString& destination,
                                                         const DiskBudget& budget) const {
    if (!m_services.space)
        return std::optional<double>();
    const QString folder = QFileInfo(destination).absolutePath();
    const std::optional<uint64_t> left = m_services.space->bytesAvailable(folder);
    if (!left)
        return std::optional<double>();
    if (*left >= budget.toStart())
        return budget.roomSeconds(*left);
    return Error::of(
        ErrorKind::NoRoom,
        QStringLiteral("There isn't enough free space to record: %1 are free in “%2”, and a short "
                       "recording at this quality needs about %3, with the room to finish it. Free "
                       "some space on that disk, or choose a lower quality.")
            .arg(bytesText(*left), folder, bytesText(budget.toStart())));
}

Result<Recorder::Started> Recorder::setUpCapture(const RecordingOptions& options, const QString& destination) {
    Result<ShareableContent> content = m_services.capture->shareableContent(false, false);
    if (!content)
        return captureFailure(content.error());
    Result<CaptureDisplay> display = chosenDisplay(content.value(), options.displayID);
    if (!display)
        return display.error();
    const ContentFilter filter =
        contentFilter(content.value(), display.value(), options.includedWindowNumbers);

    const QualityPreset preset = QualityPreset::forIndex(options.quality);
    const VideoDimensions size = videoDimensions(static_cast<double>(filter.pointPixelScale()),
                                                 filter.contentRect().size(), preset.sizeLimit);
    const StreamConfiguration config = streamConfiguration(options, preset, size);
    const DiskBudget budget = diskBudget(options, videoEncoderSettings(preset, size));
    const Result<std::optional<double>> room = checkRoomToStart(destination, budget);
    if (!room)
        return room.error();

    // A destination that already existed is not ours to delete on failure.
    const bool existedBefore = QFile::exists(destination);
    const auto discardFile = [&] {
        if (!existedBefore)
            removeFile(destination);
    };

    Result<Writing> writing = openWriter(options, destination, preset, size);
    if (!writing) {
        discardFile();
        return writing.error();
    }
    noteTiming(&StartTiming::writerStarted, clock().hostTime());
    installWriter(writing.value());

    // Any failure from here on leaves a started file behind; abandon it so no half-file stays.
    ScopeGuard abandon([&] {
        m_q.sync([&] {
            if (m_writer == writing->writer) {
                writing->writer->cancelWriting();
                clear();
            }
        });
        discardFile();
    });
    Result<std::unique_ptr<CaptureStream>> stream = openStream(filter, config, options);
    if (!stream)
        return captureFailure(stream.error());
    noteTiming(&StartTiming::captureStarted, clock().hostTime());
    const bool badgeMayShow = options.countdownShown && stream.value()->showsOwnWindows();
    m_q.sync([&] { m_usesEarlierPicture = !badgeMayShow; });
    abandon.dismiss();
    return Started{std::move(stream.value()), budget, room.value()};
}

void Recorder::beginPreparing() {
    ++m_takeSerial;
    m_state = State::prepared;
    m_startAsked = false;
    {
        std::lock_guard lock(m_soundSync.mutex);
        m_soundArrival = {};
    }
    {
        std::lock_guard lock(m_timingMutex);
        m_timing = StartTiming{};
        m_timing.prepareRequested = clock().hostTime();
    }
    m_q.async([this] {
        m_startAt = MediaTime::invalid();
        m_heldFrame.reset();
    });
}

std::optional<Error> Recorder::prepareOnControl(const RecordingOptions& options, const QString& destination) {
    releasePrepared();
    Result<Started> started = setUpCapture(options, destination);
    if (!started) {
        m_prepareError = started.error();
        return started.error();
    }
    waitForFirstSound(options);
    m_prepareError.reset();
    m_prepared = Prepared{std::move(started.value()), destination};
    return std::nullopt;
}

// A sound source's stream is open before it sends anything: a monitor waits for its output's
// next block, a device for its first period (0.2-1.2 s measured on a PulseAudio null sink's
// monitor). A take started before then would open with silence on that track, so preparing waits
// for each source's first buffer, at most firstSoundWait, and during a countdown that has long
// happened. A start asked meanwhile has its moment already, which waiting would not move: the
// wait ends then. A microphone still silent later is said in the level meter.
void Recorder::waitForFirstSound(const RecordingOptions& options) {
    std::unique_lock lock(m_soundSync.mutex);
    m_soundSync.changed.wait_for(lock, m_services.firstSoundWait, [&] {
        return m_soundArrival.startAsked || ((!options.micOn || m_soundArrival.microphone) &&
                                             (!options.systemAudio || m_soundArrival.systemAudio));
    });
}

void Recorder::noteSound(StreamOutputType type, const SampleBuffer& sample) {
    const bool mic = type == StreamOutputType::Microphone;
    if (mic)
        m_lastMicBuffer = clock().now();
    const AudioFormat* format = sample.audioFormat();
    const MediaTime end =
        format && format->sampleRate > 0
            ? sample.presentationTimeStamp() +
                  MediaTime::make(sample.numSamples(), int32_t(std::lround(format->sampleRate)))
            : sample.presentationTimeStamp();
    {
        std::lock_guard lock(m_soundSync.mutex);
        (mic ? m_soundArrival.microphone : m_soundArrival.systemAudio) = true;
        (mic ? m_soundArrival.microphoneEnd : m_soundArrival.systemAudioEnd) = end;
    }
    m_soundSync.changed.notify_all();
}

// The sound of a take's last moments comes after them: a source's latency later (tens of ms),
// or, from one that hands its sound over in blocks, up to a block later. Stopping the sources
// at once would end the take's sound tracks that much early, so the stop waits (at most
// lastSoundWait) for every source that has sent anything to have sent its sound up to the stop.
void Recorder::waitForLastSound(MediaTime stopAt) {
    bool paused = false;
    m_q.sync([&] { paused = m_paused || !m_sessionStarted; });
    if (paused)
        return;
    const auto reached = [&](const MediaTime& end) { return !end.isValid() || compare(end, stopAt) >= 0; };
    std::unique_lock lock(m_soundSync.mutex);
    m_soundSync.changed.wait_for(lock, m_services.lastSoundWait, [&] {
        return reached(m_soundArrival.microphoneEnd) && reached(m_soundArrival.systemAudioEnd);
    });
}

// Checked whenever any buffer comes (the screen sends one every tick): a microphone whose stream
// is open but that sent nothing for kMicSilenceLimit shows as such in the meter, once, until it
// sends again.
void Recorder::watchMicSilence() {
    if (!m_micIn || m_micSilenceReported)
        return;
    const RecorderClock::WallTime now = clock().now();
    if (!m_lastMicBuffer)
        m_lastMicBuffer = now; // counted from the first buffer of any kind
    if (now - *m_lastMicBuffer <= kMicSilenceLimit)
        return;
    m_micSilenceReported = true;
    if (const std::function<void(float)> callback = onMicLevel) {
        std::weak_ptr<int> alive = m_alive;
        MainQueue::post([alive, callback] {
            if (!alive.expired())
                callback(kNoMicSound);
        });
    }
}

// Runs on the control queue behind any preparation asked for earlier, so an early start waits
// simply by its place in the queue.
Result<Recorder::Prepared> Recorder::takePrepared() {
    if (!m_prepared)
        return m_prepareError.value_or(Error::lumora(QStringLiteral("The recording was not prepared.")));
    Prepared prepared = std::move(*m_prepared);
    // A moved-from optional still holds a value; without the reset, releasePrepared would take the
    // leftover for a prepared take.
    m_prepared.reset();
    return prepared;
}

// Runs on the control queue, like everything else that touches m_prepared. With no take there it
// does nothing, so a repeated call has no effect.
void Recorder::releasePrepared() {
    if (!m_prepared)
        return;
    Prepared prepared = std::move(*m_prepared);
    m_prepared.reset();
    // Nothing was recorded yet, so the file and its take marker go.
    discard(std::move(prepared.started.stream), prepared.destination);
}

void Recorder::markStart() {
    m_startAsked = true;
    {
        std::lock_guard lock(m_soundSync.mutex);
        m_soundArrival.startAsked = true;
    }
    m_soundSync.changed.notify_all();
    const MediaTime at = clock().hostTime();
    noteTiming(&StartTiming::startRequested, at);
    m_q.async([this, at] {
        m_startAt = at;
        beginWithHeldFrame();
    });
}

// Returned as a copy made under the lock, since times are noted from the caller, the control queue
// and m_q.
StartTiming Recorder::startTiming() const {
    std::lock_guard lock(m_timingMutex);
    return m_timing;
}

// Runs on the caller's side once the control queue has handed the take over. The dates set here
// are wall time and serve elapsed; they do not affect the stamps in the file, which depend on
// m_startAt and m_offset.
void Recorder::didStart(Prepared prepared) {
    m_stream = std::move(prepared.started.stream);
    watchDiskSpace(prepared.destination, prepared.started.budget);
    m_fileURL = prepared.destination;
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
                QStringLiteral("The disk is almost full: %1 are left in “%2”, so the recording was stopped.")
                    .arg(bytesText(left), folder));
            MainQueue::post([alive, callback, full] {
                if (!alive.expired())
                    callback(full);
            });
        });
}

PrepareOutcome Recorder::prepareAndWait(const RecordingOptions& options, const QString& destination) {
    if (state() != State::idle)
        return PrepareOutcome::failed(Error::lumora(QStringLiteral("A recording is already under way.")));
    beginPreparing();
    std::optional<Error> error;
    m_control.sync([&] { error = prepareOnControl(options, destination); });
    if (error) {
        m_state = State::idle;
        return PrepareOutcome::failed(*error);
    }
    PrepareOutcome ready = PrepareOutcome::ready();
    m_control.sync([&] { ready.roomSeconds = m_prepared ? m_prepared->started.roomSeconds : std::nullopt; });
    return ready;
}

std::optional<Error> Recorder::startAndWait() {
    if (state() != State::prepared || m_startAsked)
        return Error::lumora(QStringLiteral("The recording was not prepared."));
    // Marked before waiting for the control queue, so the take counts from this call even if an
    // earlier prepare is still running.
    markStart();
    std::optional<Result<Prepared>> taken;
    m_control.sync([&] { taken.emplace(takePrepared()); });
    if (!*taken) {
        m_state = State::idle;
        return taken->error();
    }
    didStart(std::move(taken->value()));
    return std::nullopt;
}

std::optional<Error> Recorder::startAndWait(const RecordingOptions& options, const QString& destination) {
    const PrepareOutcome prepared = prepareAndWait(options, destination);
    if (!prepared.isReady())
        return prepared.error;
    return startAndWait();
}

void Recorder::prepare(const RecordingOptions& options, const QString& destination,
                       std::function<void(PrepareOutcome)> completion) {
    if (state() != State::idle) {
        completion(
            PrepareOutcome::failed(Error::lumora(QStringLiteral("A recording is already under way."))));
        return;
    }
    beginPreparing();
    const uint64_t serial = m_takeSerial;
    std::weak_ptr<int> alive = m_alive;
    m_control.async(
        [this, alive, serial, options, destination, completion = std::move(completion)]() mutable {
            const std::optional<Error> error = prepareOnControl(options, destination);
            const std::optional<double> room = m_prepared ? m_prepared->started.roomSeconds : std::nullopt;
            MainQueue::post([this, alive, serial, error, room, completion = std::move(completion)] {
                if (alive.expired())
                    return;
                if (serial != m_takeSerial) {
                    completion(PrepareOutcome::cancelled());
                    return;
                }
                if (error) {
                    if (state() == State::prepared)
                        m_state = State::idle;
                    completion(PrepareOutcome::failed(*error));
                    return;
                }
                PrepareOutcome ready = PrepareOutcome::ready();
                ready.roomSeconds = room;
                completion(ready);
            });
        });
}

void Recorder::start(std::function<void(std::optional<Error>)> completion) {
    if (state() != State::prepared || m_startAsked) { // a second start must not move the first
        completion(Error::lumora(QStringLiteral("The recording was not prepared.")));
        return;
    }
    // The moment is taken here, on the caller's clock reading, not when the control queue gets to
    // it: a preparation still running must not move the start later than the countdown's end.
    markStart();
    const uint64_t serial = m_takeSerial;
    std::weak_ptr<int> alive = m_alive;
    m_control.async([this, alive, serial, completion = std::move(completion)]() mutable {
        // Shared, because a prepared take holds a move-only stream and is passed on through
        // further lambdas.
        auto taken = std::make_shared<Result<Prepared>>(takePrepared());
        MainQueue::post([this, alive, serial, taken, completion = std::move(completion)] {
            if (alive.expired())
                return;
            if (!*taken) {
                // The failed preparation may already have put the state back to idle, and a newer
                // take may have begun since. Only the prepared state of this same take is changed.
                if (serial == m_takeSerial && state() == State::prepared)
                    m_state = State::idle;
                completion(taken->error());
                return;
            }
            // The cancelling call found m_prepared empty, because takePrepared had already moved
            // the take out; its stream and file are now held by taken alone.
            if (serial != m_takeSerial) {
                // Cancelled between the start and now: released where prepared takes are.
                m_control.async([this, taken] {
                    m_prepared = std::move(taken->value());
                    releasePrepared();
                });
                completion(Error::lumora(QStringLiteral("The recording was cancelled.")));
                return;
            }
            didStart(std::move(taken->value()));
            completion(std::nullopt);
        });
    });
}

// ---------------------------------------------------------------------------------------------
// Pause, resume, elapsed

void Recorder::pause() {
    if (state() != State::recording)
        return;
    // Two times are stopped: on m_q the host time that the sample stamps follow, and below the
    // wall time behind elapsed. Samples queued ahead of this block are still recorded.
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
        // The cut falls anywhere between two buffers, so the first sound after it seldom meets
        // the end of the sound before: the writer must not take the difference for jitter.
        m_micAfterCut = m_sysAfterCut = true;
    });
    if (m_pauseDate)
        m_pausedTotal += std::chrono::duration<double>(clock().now() - *m_pauseDate).count();
    m_pauseDate.reset();
    m_state = State::recording;
}

// While paused, the end is fixed at m_pauseDate, so the value stands still. Started at 0, paused
// from 10 to 14 and read at 20, it gives 20 - 4 = 16 seconds. After beginEnding has cleared the
// start date it is 0.
double Recorder::elapsed() const {
    if (!m_startDate)
        return 0;
    const RecorderClock::WallTime end = m_pauseDate ? *m_pauseDate : clock().now();
    return std::chrono::duration<double>(end - *m_startDate).count() - m_pausedTotal;
}

// ---------------------------------------------------------------------------------------------
// Routing, on q

SampleBufferRef Recorder::retime(const SampleBufferRef& sample, bool afterCut) const {
    const bool marks = afterCut && sample->continuity() != Continuity::AfterBreak;
    if (compare(m_offset, MediaTime::zero()) == 0 && !marks)
        return sample;
    if (sample->timingEntryCount() <= 0)
        return sample;
    std::vector<SampleTimingInfo> timing = sample->timingInfo();
    for (SampleTimingInfo& t : timing) {
        t.presentationTimeStamp = t.presentationTimeStamp - m_offset;
        if (t.decodeTimeStamp.isValid())
            t.decodeTimeStamp = t.decodeTimeStamp - m_offset;
    }
    return SampleBuffer::copyWithNewTiming(*sample, std::move(timing),
                                           marks ? Continuity::AfterBreak : sample->continuity());
}

bool Recorder::isCompleteFrame(const SampleBuffer& sample) { return sample.frameStatus() == FrameStatus::Complete; }

// Maps -50 dB to 0 and full scale to 1. A peak of 1.0 is 0 dB and gives 1, and 0.1 is -20 dB and
// gives 0.6. Silence is raised to 0.00001 to keep the logarithm finite; that is -100 dB, which
// gives -1 and is clamped to 0.
float Recorder::levelForPeak(float peak) {
    float level = (20.0f * std::log10(std::max(peak, 0.00001f)) + 50.0f) / 50.0f;
    if (level > 1.0f)
        level = 1.0f;
    // Negated so that NaN ends up as 0 too.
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
    // Other formats are left unmeasured, since the bytes are read as 4-byte floats below.
    if (!format || format->formatID != kAudioFormatLinearPCM || !(format->formatFlags & kAudioFormatFlagIsFloat))
        return;
    const auto& planes = sample.payload()->planes();
    if (planes.size() != 1) // the level is read from a list with room for one buffer
        return;
    const MediaPayload::Plane& plane = planes.front();
    if (!plane.data || plane.size < 4)
        return;
    // An incomplete sample at the end is cut off: 4098 bytes hold 1024 whole samples, of which the
    // loop reads 256.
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
    if (type != StreamOutputType::Screen)
        noteSound(type, *sample);
    if (type == StreamOutputType::Microphone) {
        m_micSilenceReported = false;
        reportLevel(*sample);
    }
    watchMicSilence();
    if (m_paused)
        return;

    switch (type) {
    case StreamOutputType::Screen: {
        if (!isCompleteFrame(*sample))
            return;
        if (!m_startAt.isValid() || compare(sample->presentationTimeStamp(), m_startAt) < 0) {
            // Prepared and not started, or captured while the countdown still showed: never
            // recorded as it is, only kept as the picture the take begins with, which it is
            // when it comes after the start (a still screen may send no other).
            if (!m_sessionStarted && m_usesEarlierPicture) {
                m_heldFrame = sample;
                if (m_startAt.isValid())
                    beginWithHeldFrame();
            }
            return;
        }
        if (m_stopAt.isValid() && compare(sample->presentationTimeStamp(), m_stopAt) > 0)
            return;
        SampleBufferRef frame = retime(sample);
        if (!frame)
            return;
        const MediaTime pts = frame->presentationTimeStamp();
        if (!m_sessionStarted)
            beginSession(pts);
        if (m_videoIn && append(*m_videoIn, frame, &TrackDrops::video))
            m_lastVideoPTS = pts;
        return;
    }
    case StreamOutputType::Audio:
        appendAudio(m_sysIn.get(), sample, m_sysAfterCut, &TrackDrops::systemAudio);
        return;
    case StreamOutputType::Microphone:
        appendAudio(m_micIn.get(), sample, m_micAfterCut, &TrackDrops::microphone);
        return;
    }
}

void Recorder::appendAudio(WriterInput* input, const SampleBufferRef& sample, bool& afterCut,
                           int64_t TrackDrops::*track) {
    if (!m_sessionStarted || !input)
        return;
    if (SampleBufferRef retimed = retime(sample, afterCut))
        afterCut = !append(*input, retimed, track);
}

// Gives the file its first moment and lets sound through from now on. A picture still held is
// dropped, as its turn has passed. Both callers check m_sessionStarted first, so this runs once
// for a take.
void Recorder::beginSession(MediaTime at) {
    m_writer->startSession(at);
    m_sessionStarted = true;
    m_sessionStartedAt = at;
    m_heldFrame.reset();
    noteTiming(&StartTiming::firstFramePTS, at);
    noteTiming(&StartTiming::firstFrameAccepted, clock().hostTime());
}

// Reached from markStart, and from the routing when an earlier picture arrives after the start was
// set. The held picture is taken out before the checks, so it is used once or not at all.
void Recorder::beginWithHeldFrame() {
    SampleBufferRef held = std::exchange(m_heldFrame, nullptr);
    if (!held || m_sessionStarted || !m_writer || m_writer->status() != WriterStatus::Writing)
        return;
    // Nothing newer arrived, so the screen still shows this picture: it opens the take at the
    // start itself, rather than at the next change of a still screen.
    std::vector<SampleTimingInfo> timing = held->timingInfo();
    if (timing.empty())
        return;
    // A picture captured at 98.2 s with the start at 100 s is stamped 100. Its old decode time
    // would lie before that, so it is removed.
    timing.front().presentationTimeStamp = m_startAt;
    timing.front().decodeTimeStamp = MediaTime::invalid();
    SampleBufferRef frame = SampleBuffer::copyWithNewTiming(*held, std::move(timing));
    if (!frame)
        return;
    beginSession(m_startAt);
    if (m_videoIn && append(*m_videoIn, frame, &TrackDrops::video))
        m_lastVideoPTS = m_startAt;
}

// Does not wait for a busy input, since that would hold up m_q and with it the other tracks. A
// sample that arrives too early or is refused is dropped and counted for the track the member
// pointer names.
bool Recorder::append(WriterInput& input, const SampleBufferRef& sample, int64_t TrackDrops::*track) {
    if (input.isReadyForMoreMediaData() && input.append(sample))
        return true;
    ++(m_writerDrops.*track);
    return false;
}

// ---------------------------------------------------------------------------------------------
// Stop, cancel, unexpected stop

MediaTime Recorder::sessionEndTime(MediaTime stopAt) const {
    const MediaTime t = m_paused ? m_pauseStartedAt : stopAt.isValid() ? stopAt : clock().hostTime();
    MediaTime end = t - m_offset;
    if (m_lastVideoPTS.isValid() && compare(end, m_lastVideoPTS) < 0)
        end = m_lastVideoPTS;
    return end;
}

void Recorder::clear() {
    m_heldFrame.reset();
    m_writer.reset();
    m_videoIn.reset();
    m_micIn.reset();
    m_sysIn.reset();
    m_sessionStarted = false;
    m_paused = false;
    m_offset = MediaTime::zero();
    m_micAfterCut = m_sysAfterCut = false;
    m_lastVideoPTS = MediaTime::invalid();
    m_stopAt = MediaTime::invalid();
}

// The watch goes first: its destructor joins the thread, so it sends no further report about a
// take that is ending. The state is idle from here, although the file may still be open; a prepare
// asked for after stop or cancel waits behind the ending on m_control.
std::unique_ptr<CaptureStream> Recorder::beginEnding() {
    m_spaceWatch.reset();
    std::unique_ptr<CaptureStream> stream = std::move(m_stream);
    m_state = State::idle;
    m_startDate.reset();
    return stream;
}

Recorder::Ending Recorder::finish(std::unique_ptr<CaptureStream> stream, std::optional<QString> url) {
    TrackDrops captureDrops;
    const MediaTime stopAt = clock().hostTime();
    if (stream) {
        m_q.async([this, stopAt] {
            m_stopAt = stopAt;
            // The end is known now, so the sound that comes while the stop waits for the last of
            // it is cut there, rather than encoded past it.
            if (m_writer && m_sessionStarted && m_writer->status() == WriterStatus::Writing)
                m_writer->endSession(sessionEndTime(stopAt));
        });
        waitForLastSound(stopAt);
        stream->stopCapture(); // an error here changes nothing: the file is finished either way
        captureDrops = stream->droppedSamples();
    }
    stream.reset();

    // Shared: the writer's completion may still be returning from set_value when we wake up.
    auto handedBack = std::make_shared<std::promise<Ending>>();
    std::future<Ending> result = handedBack->get_future();
    m_q.async([this, url, handedBack, captureDrops, stopAt] {
        const DropCounts drops{captureDrops, m_writerDrops};
        const WriterStatus status = m_writer ? m_writer->status() : WriterStatus::Unknown;
        // A writer that failed mid-take (a full disk) keeps what it wrote: it is finished as far as
        // it can be, and the take is handed back rather than deleted.
        if (m_sessionStarted && (status == WriterStatus::Writing || status == WriterStatus::Failed)) {
            const double seconds = (sessionEndTime(stopAt) - m_sessionStartedAt).seconds();
            if (status == WriterStatus::Writing) {
                m_writer->endSession(sessionEndTime(stopAt));
                for (const std::shared_ptr<WriterInput>& input : {m_videoIn, m_micIn, m_sysIn}) {
                    if (input)
                        input->markAsFinished();
                }
            }
            std::weak_ptr<MovieWriter> writer = m_writer;
            m_writer->finishWriting([this, writer, url, handedBack, drops, seconds] {
                std::shared_ptr<MovieWriter> w = writer.lock();
                TakeOutcome take = writtenTake(w.get(), url.value_or(QString()));
                take.seconds = seconds;
                m_q.async([this] { clear(); });
                handedBack->set_value(Ending{std::move(take), drops});
            });
            return;
        }
        if (m_writer)
            m_writer->cancelWriting();
        if (url)
            removeFile(*url);
        clear();
        handedBack->set_value(Ending{TakeOutcome{}, drops});
    });
    return result.get();
}

// Must run on m_q, whose state it reads. The length is measured without the pauses, so two seconds
// of recording followed by an hour's pause count as two seconds.
bool Recorder::worthTrashing() const {
    return m_services.moveToTrash && m_writer && m_writer->status() == WriterStatus::Writing && m_sessionStarted &&
           (sessionEndTime() - m_sessionStartedAt).seconds() >= kShortestTrashedTake;
}

TakeOutcome Recorder::discard(std::unique_ptr<CaptureStream> stream, std::optional<QString> url) {
    using Kind = TakeOutcome::Kind;
    if (stream)
        stream->stopCapture();
    stream.reset();
    bool toTrash = false;
    m_q.sync([this, &toTrash] { toTrash = worthTrashing(); });
    if (toTrash && url) {
        // Finished first: a take in the trash is only worth getting back if it plays.
        const TakeOutcome take = finish(nullptr, url).take;
        switch (take.kind) {
        case Kind::finished:
            if (m_services.moveToTrash(take.file))
                return TakeOutcome::at(Kind::discarded, take.file);
            // Refused: the take stays where it was, never deleted.
            return TakeOutcome::at(Kind::notTrashed, take.file,
                                   Error::lumora(QStringLiteral("the trash refused it")));
        case Kind::unfinished:
        case Kind::waitingForRoom:
            return TakeOutcome::at(Kind::notTrashed, take.file, take.error);
        default:
            return TakeOutcome::at(Kind::discarded, take.file);
        }
    }
    m_q.sync([this, &url] {
        if (m_writer)
            m_writer->cancelWriting();
        if (url)
            removeFile(*url);
        clear();
    });
    return TakeOutcome::at(Kind::discarded, url.value_or(QString()));
}

std::optional<QString> Recorder::stopAndWait() {
    if (state() == State::idle)
        return std::nullopt;
    if (state() == State::prepared) {
        cancelAndWait();
        m_lastTake = {};
        return std::nullopt;
    }
    std::unique_ptr<CaptureStream> stream = beginEnding();
    Ending ending = finish(std::move(stream), m_fileURL);
    m_lastDrops = ending.drops;
    m_lastTake = ending.take;
    return ending.reviewable();
}

void Recorder::cancelAndWait() {
    if (state() == State::idle)
        return;
    const bool started = state() != State::prepared;
    ++m_takeSerial;
    std::unique_ptr<CaptureStream> stream = beginEnding();
    m_lastTake = {};
    if (started)
        m_lastTake = discard(std::move(stream), m_fileURL);
    else
        m_control.sync([this] { releasePrepared(); });
}

void Recorder::stop(std::function<void(std::optional<QString>)> completion) {
    if (state() == State::idle) {
        completion(std::nullopt);
        return;
    }
    if (state() == State::prepared) { // nothing recorded yet: nothing to keep
        cancel([this, completion = std::move(completion)] {
            m_lastTake = {};
            completion(std::nullopt);
        });
        return;
    }
    auto stream = std::make_shared<std::unique_ptr<CaptureStream>>(beginEnding());
    std::weak_ptr<int> alive = m_alive;
    m_control.async([this, alive, stream, url = m_fileURL, completion = std::move(completion)]() mutable {
        Ending ending = finish(std::move(*stream), url);
        MainQueue::post([this, alive, ending, completion = std::move(completion)] {
            if (alive.expired())
                return;
            m_lastDrops = ending.drops;
            m_lastTake = ending.take;
            completion(ending.reviewable());
        });
    });
}

void Recorder::cancel(std::function<void()> completion) {
    if (state() == State::idle) {
        completion();
        return;
    }
    // A take that never started has no file of its own yet: m_fileURL is the previous take's.
    const bool started = state() != State::prepared;
    ++m_takeSerial;
    // The release waits behind the preparation, which may be waiting for the desktop.
    if (!started)
        m_services.capture->interruptStarts();
    auto stream = std::make_shared<std::unique_ptr<CaptureStream>>(beginEnding());
    std::weak_ptr<int> alive = m_alive;
    m_control.async(
        [this, alive, started, stream, url = m_fileURL, completion = std::move(completion)]() mutable {
            TakeOutcome take;
            if (started)
                take = discard(std::move(*stream), url);
            else
                releasePrepared();
            MainQueue::post([this, alive, take, completion = std::move(completion)] {
                if (alive.expired())
                    return;
                m_lastTake = take;
                completion();
            });
        });
}

void Recorder::reportWriterFailure() {
    // A writer that fails mid-take (a full disk) would otherwise go unnoticed until the user
    // stops, and then read as "nothing was recorded". Told once, like a stream that stopped.
    if (m_writerFailureReported || m_writer->status() != WriterStatus::Failed)
        return;
    // Set even when there is no callback, and cleared by installWriter for the next take. Without
    // it, each further sample would post the same report again.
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

// Only passes the error on: the state, the writer and the stream stay as they are until the
// recording is stopped or cancelled. Posting it makes the callback run on the main queue,
// whichever thread reports the error.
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
