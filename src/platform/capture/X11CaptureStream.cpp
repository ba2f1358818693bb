/*
 * Captures one display at a steady interval on a thread of its own and passes the frames to
 * m_delivery. startCapture() launches the thread, waits for it to report its X setup, starts the
 * audio and then lets the frame loop go, so a failure in any of these is returned to the caller.
 * Each tick composes a new picture into a shared-memory segment or repeats the last one as an idle
 * frame. stopCapture() sets a flag, wakes the loop through an eventfd and joins it; a loop that
 * ends by itself tells the delegate. A stream runs at most once.
 */
#include "platform/capture/X11CaptureStream.h"

#include "platform/base/SerialQueue.h"
#include "platform/capture/ShmFramePool.h"
#include "platform/capture/X11Compositor.h"
#include "platform/capture/X11Connection.h"
#include "platform/capture/X11Displays.h"
#include "platform/media/HostClock.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Frames the pool may hold beyond the outputs' queue depth: the one being composed, the last
// picture kept for idle frames, and two held downstream after the output took them (the
// writer's input queue). 12 frames at 1080p are about 100 MB of shared memory at most; they are
// made only when needed.
constexpr int kPoolFramesBeyondQueueDepth = 4;

// How often the recorded display is looked up besides RandR's events: one round trip.
constexpr int64_t kDisplayCheckIntervalNs = 1'000'000'000;

Error displayDisconnected() {
    return Error::lumora(QStringLiteral("The recorded display was disconnected."));
}

} // namespace

X11CaptureStream::X11CaptureStream(QString displayName, ContentFilter filter, StreamConfiguration config,
                                   StreamDelegate* delegate, std::shared_ptr<AudioSourceFactory> audioSources)
    : m_displayName(std::move(displayName))
    , m_filter(std::move(filter))
    , m_config(std::move(config))
    , m_delegate(delegate)
    , m_audioFactory(std::move(audioSources))
    , m_delivery(*this, m_config.queueDepth, m_audioFactory.get()) {}

X11CaptureStream::~X11CaptureStream() {
    // Ends and joins the capture thread before the descriptor it polls is closed below.
    stopCapture();
    if (m_thread.joinable())
        m_thread.detach(); // only when the delegate destroyed the stream from the capture thread
    if (m_wakeFd >= 0)
        ::close(m_wakeFd);
}

std::optional<Error> X11CaptureStream::addStreamOutput(StreamOutput* output, StreamOutputType type,
                                                       SerialQueue* queue) {
    std::lock_guard lock(m_controlMutex);
    return m_delivery.addOutput(output, type, queue);
}

int64_t X11CaptureStream::frameIntervalNanoseconds() const {
    const MediaTime interval = m_config.minimumFrameInterval;
    // The result is never zero, which the division in captureLoop() relies on. A frame interval of
    // 1/30 s gives about 33,333,333 ns; an unset or non-positive one falls back to 60 frames a
    // second, 16,666,666 ns.
    if (interval.isValid() && interval.value > 0)
        return std::max<int64_t>(interval.nanoseconds(), 1'000'000); // at most 1000 frames a second
    return 1'000'000'000 / 60;
}

std::optional<Error> X11CaptureStream::startCapture() {
    std::lock_guard lock(m_controlMutex);
    if (m_state == State::Running)
        return Error::lumora(QStringLiteral("The capture is already running."));
    if (m_state == State::Stopped)
        return Error::lumora(QStringLiteral("A stopped capture can't be started again."));

    // Created before the thread that polls it. Non-blocking, so neither a wake-up nor the read
    // that clears it can hang.
    m_wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (m_wakeFd < 0)
        return Error::lumora(QStringLiteral("Screen capture could not create its wake-up descriptor."));
    m_delivery.start();
    m_thread = std::thread([this] { run(); });

    std::optional<Error> setupError;
    {
        std::unique_lock startLock(m_startMutex);
        // m_controlMutex stays held during this wait, so a stopCapture() from another thread takes
        // effect only once starting has finished or failed.
        m_startChanged.wait(startLock, [this] { return m_setupResult.has_value(); });
        setupError = *m_setupResult;
    }
    // Works for both states the thread can be in: already returned after a failed setup, or
    // waiting for m_go after a good one. The stream counts as stopped afterwards and cannot be
    // started again.
    auto abort = [this] {
        {
            std::lock_guard startLock(m_startMutex);
            m_go = Go::Abort;
        }
        m_startChanged.notify_all();
        m_thread.join();
        m_delivery.stopAudio();
        m_state = State::Stopped;
    };
    if (setupError) {
        abort();
        return setupError;
    }

    // Only the first audio error is kept. It is not acted on here but left for the capture loop,
    // which is woken to return it, so that the stream ends in one place.
    const auto audioEnded = [this](const Error& error) {
        {
            std::lock_guard errorLock(m_audioErrorMutex);
            if (!m_audioError)
                m_audioError = error;
        }
        wake();
    };
    // Started after the screen setup has succeeded and before the loop may run, so no frame is
    // delivered if the audio fails to start.
    if (std::optional<Error> error = m_delivery.startAudio(m_config, nullptr, audioEnded)) {
        abort();
        return error;
    }
    {
        std::lock_guard startLock(m_startMutex);
        m_go = Go::Run;
    }
    m_startChanged.notify_all();
    m_state = State::Running;
    return std::nullopt;
}

std::optional<Error> X11CaptureStream::stopCapture() {
    std::lock_guard lock(m_controlMutex);
    // Stopping a stream that never started also marks it stopped, so a later startCapture() is
    // refused.
    if (m_state != State::Running) {
        m_state = State::Stopped;
        return std::nullopt;
    }
    // Set before the wake-up, so the loop finds the flag when it comes round.
    m_stopRequested = true;
    wake();
    // The delegate may call this from the capture thread, which cannot join itself; the destructor
    // deals with the handle then.
    if (m_thread.joinable() && m_thread.get_id() != std::this_thread::get_id())
        m_thread.join();
    m_delivery.stop();
    m_state = State::Stopped;
    return std::nullopt;
}

X11CaptureStream::Statistics X11CaptureStream::statistics() const {
    // The counters are read one after another while the loop may be running, so they need not
    // describe the same moment.
    Statistics s;
    s.completeFrames = m_completeFrames;
    s.idleFrames = m_idleFrames;
    s.droppedFrames = m_delivery.dropped().video;
    s.composeNanoseconds = m_composeNanoseconds;
    s.poolSegments = m_poolSegments;
    return s;
}

// Audio buffers are forwarded as they come, never held back, so only frames are ever dropped here.
TrackDrops X11CaptureStream::droppedSamples() const {
    return m_delivery.dropped();
}

// Adds one to the eventfd's counter, which ends the loop's wait. Wake-ups add up: three before the
// loop looks leave a count of 3, which one read clears. Before startCapture() there is no
// descriptor and nothing happens.
void X11CaptureStream::wake() {
    const uint64_t one = 1;
    if (m_wakeFd >= 0) [[maybe_unused]]
        ssize_t written = ::write(m_wakeFd, &one, sizeof one);
}

// The capture thread's body. Each way through the setup must call reportSetup() once, because
// startCapture() waits for it without a time limit. The connection, compositor and pool are
// created, used and released on this thread.
void X11CaptureStream::run() {
    auto reportSetup = [this](std::optional<Error> result) {
        {
            std::lock_guard startLock(m_startMutex);
            m_setupResult = std::move(result);
        }
        m_startChanged.notify_all();
    };

    auto opened = X11Connection::open(m_displayName);
    if (!opened) {
        reportSetup(opened.error());
        return;
    }
    std::unique_ptr<X11Connection> connection = std::move(opened.value());
    if (auto error = connection->requireCaptureExtensions()) {
        reportSetup(error);
        return;
    }

    // The display as it is now; the filter may have been made a while ago.
    const uint32_t displayID = m_filter.display().displayID;
    std::optional<QRect> displayRect;
    for (const CaptureDisplay& display : x11Displays(*connection))
        if (display.displayID == displayID)
            displayRect = display.frame.toRect();
    if (!displayRect) {
        reportSetup(displayDisconnected());
        return;
    }

    X11Compositor::Setup setup;
    setup.displayID = displayID;
    setup.displayRect = *displayRect;
    // A configured size of zero or less means the display's own size, chosen for width and height
    // separately.
    setup.outputWidth = m_config.width > 0 ? m_config.width : displayRect->width();
    setup.outputHeight = m_config.height > 0 ? m_config.height : displayRect->height();
    setup.showsCursor = m_config.showsCursor;
    // Applications are excluded by process, while the excepted windows are named one by one by
    // their identifiers.
    for (const CaptureApplication& application : m_filter.excludedApplications())
        setup.excludedProcesses.insert(application.processID);
    for (const CaptureWindow& window : m_filter.exceptingWindows())
        setup.exceptedWindows.insert(window.windowID);
    const int width = setup.outputWidth;
    const int height = setup.outputHeight;

    auto made = X11Compositor::create(*connection, setup);
    if (!made) {
        reportSetup(made.error());
        return;
    }
    std::unique_ptr<X11Compositor> compositor = std::move(made.value());
    const int queueDepth = std::max(1, m_config.queueDepth);
    // Four bytes a pixel: 1920 by 1080 takes 8,294,400 bytes, and a queue depth of 3 allows 7
    // segments. The factors are widened before multiplying, so a large size does not overflow int.
    std::shared_ptr<ShmFramePool> pool =
        ShmFramePool::create(*connection, static_cast<size_t>(width) * static_cast<size_t>(height) * 4,
                             queueDepth + kPoolFramesBeyondQueueDepth);
    // A trial that shows before the start is reported whether shared memory works. The segment
    // goes straight back to the pool and serves the first frame.
    if (!pool->acquire()) {
        pool->close();
        reportSetup(
            Error::lumora(QStringLiteral("Screen capture could not share memory with the X server (MIT-SHM); "
                                         "it needs a local display.")));
        return;
    }
    reportSetup(std::nullopt);

    Go go;
    {
        std::unique_lock startLock(m_startMutex);
        // Waits while startCapture() starts the audio; if that fails, the answer is Abort and the
        // loop is skipped.
        m_startChanged.wait(startLock, [this] { return m_go != Go::Waiting; });
        go = m_go;
    }
    std::optional<Error> ended;
    if (go == Go::Run) {
        m_format = VideoFormat{kPixelFormatBGRA, width, height, width * 4};
        ended = captureLoop(*compositor, *pool, *connection);
    }
    // The order matters: the last picture gives its segment back while the pool is open, so
    // close() can detach it, and the connection goes last because the pool and compositor were
    // made on it.
    m_lastPayload.reset();
    pool->close();
    compositor.reset();
    connection.reset();
    // Comes last because the delegate may destroy the stream in this call. A requested stop
    // returns no error and so reports nothing.
    if (ended)
        endBySelf(*ended);
}

// Returns nothing when a stop was requested, or the error that ended the capture. A round handles
// events, then a due frame, and sleeps only when no frame is due.
std::optional<Error> X11CaptureStream::captureLoop(X11Compositor& compositor, ShmFramePool& pool,
                                                   X11Connection& connection) {
    const int64_t interval = frameIntervalNanoseconds();
    // Read once, before the first frame. Without a screen output the loop still watches for stops,
    // audio errors and a lost display but composes nothing.
    const bool hasScreenOutput = m_delivery.has(StreamOutputType::Screen);
    int64_t next = HostClock::nowNanoseconds();
    int64_t nextDisplayCheck = next + kDisplayCheckIntervalNs;
    pollfd fds[2] = {{connection.fileDescriptor(), POLLIN, 0}, {m_wakeFd, POLLIN, 0}};

    for (;;) {
        if (m_stopRequested)
            return std::nullopt;
        {
            std::lock_guard errorLock(m_audioErrorMutex);
            if (m_audioError)
                return m_audioError;
        }
        compositor.processEvents();
        if (connection.hasError())
            return X11Connection::displayClosedError();
        if (compositor.displayGone())
            return displayDisconnected();

        const int64_t now = HostClock::nowNanoseconds();
        if (now >= nextDisplayCheck) {
            nextDisplayCheck = now + kDisplayCheckIntervalNs;
            compositor.recheckDisplay();
            compositor.recheckBackground();
            if (compositor.displayGone())
                return displayDisconnected();
        }
        if (now >= next) {
            if (hasScreenOutput)
                tick(compositor, pool);
            if (connection.hasError())
                return X11Connection::displayClosedError();
            // Deadlines stay on the grid started at the first frame; a late tick skips the ones
            // it missed instead of bunching frames up.
            next += interval;
            // With an interval of 10, a deadline of 110 and a time of 125, this adds (15 / 10 + 1)
            // * 10 = 20 and gives 130, the next grid point ahead. A deadline equal to now moves on
            // by one full interval.
            if (next <= now)
                next += ((now - next) / interval + 1) * interval;
            continue; // handle what arrived while composing before waiting
        }

        // Requests still buffered in this process would otherwise sit there for the whole wait.
        connection.flush();
        // Always positive here, since a deadline already reached was handled above. It is split
        // because the nanosecond part of a timespec must stay below one second.
        const int64_t wait = next - now;
        const timespec timeout{static_cast<time_t>(wait / 1'000'000'000),
                               static_cast<long>(wait % 1'000'000'000)};
        // Cleared by hand, so that no result of an earlier wait is left in them.
        fds[0].revents = 0;
        fds[1].revents = 0;
        // Only the wake-up descriptor is read here; X events wait for processEvents() in the next
        // round. A timeout or an interrupting signal simply leads to another round.
        if (ppoll(fds, 2, &timeout, nullptr) > 0 && (fds[1].revents & POLLIN)) {
            uint64_t count = 0;
            [[maybe_unused]] ssize_t got = ::read(m_wakeFd, &count, sizeof count);
        }
    }
}

void X11CaptureStream::tick(X11Compositor& compositor, ShmFramePool& pool) {
    const bool cursorChanged = compositor.pollCursor();
    // A round trip to the server now (the pointer query, or a sync when the cursor is not drawn)
    // brings in the damage of every paint the server finished before the tick; without it a
    // frame painted just before the tick is seen one tick late, and a changing screen loses
    // frames to idle ticks.
    compositor.syncEvents();
    // m_pendingComplete carries over a change whose picture could not be made, so it is not lost
    // if nothing else changes before the next tick.
    const bool changed = m_pendingComplete || compositor.hasChanges() || cursorChanged;
    if (!m_delivery.takeScreenFrame()) {
        // The outputs are behind: dropped here rather than composed for nothing.
        m_pendingComplete = m_pendingComplete || changed;
        return;
    }
    if (!changed) {
        // The last picture is sent again with a new timestamp and without composing. Before the
        // first picture there is nothing to repeat.
        if (m_lastPayload)
            deliverFrame(m_lastPayload, HostClock::nowNanoseconds(), false);
        return;
    }
    std::shared_ptr<ShmFramePool::Segment> segment = pool.acquire();
    m_poolSegments = pool.segmentsCreated();
    // The segments are all held downstream or none could be made: the frame counts as dropped and
    // the change is kept for a later tick.
    if (!segment) {
        m_delivery.countDropped(StreamOutputType::Screen);
        m_pendingComplete = true;
        return;
    }
    const int64_t composedAt = HostClock::nowNanoseconds();
    // On failure the segment returns to the pool as the local pointer goes, and the last good
    // picture stays available.
    if (!compositor.compose(segment->xcbSegment)) {
        m_pendingComplete = true;
        return;
    }
    m_composeNanoseconds += HostClock::nowNanoseconds() - composedAt;
    // Taken before ownership moves into the payload. The payload keeps the segment out of the pool
    // until its last holder lets go, so a picture is not overwritten while someone reads it.
    ShmFramePool::Segment* raw = segment.get();
    m_lastPayload = std::make_shared<const MediaPayload>(
        std::vector<MediaPayload::Plane>{MediaPayload::Plane{raw->data, raw->size}}, std::move(segment));
    m_pendingComplete = false;
    // Stamped with the time composing began, so the time it takes does not shift the frame.
    deliverFrame(m_lastPayload, composedAt, true);
}

void X11CaptureStream::deliverFrame(const std::shared_ptr<const MediaPayload>& payload,
                                    int64_t ptsNanoseconds, bool complete) {
    // The nominal interval, not the measured distance to the previous frame; skipped ticks do not
    // lengthen it.
    const MediaTime duration =
        m_config.minimumFrameInterval.isValid() && m_config.minimumFrameInterval.value > 0
            ? m_config.minimumFrameInterval
            : MediaTime::make(1, 60);
    const FrameStatus status = complete ? FrameStatus::Complete : FrameStatus::Idle;
    auto sample = std::make_shared<const SampleBuffer>(
        m_format,
        std::vector<SampleTimingInfo>{
            {duration, MediaTime::fromNanoseconds(ptsNanoseconds), MediaTime::invalid()}},
        payload, 1, status);
    (complete ? m_completeFrames : m_idleFrames)++;
    m_delivery.deliverScreen(sample);
}

// The audio stops before the delegate hears of the end, and a stop already requested suppresses
// the report. Nothing may touch the stream after the delegate call, since the delegate may have
// destroyed it.
void X11CaptureStream::endBySelf(const Error& error) {
    m_delivery.stopAudio();
    if (!m_stopRequested && m_delegate)
        m_delegate->streamDidStopWithError(*this, error);
}
