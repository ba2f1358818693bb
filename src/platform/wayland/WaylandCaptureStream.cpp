#include "platform/wayland/WaylandCaptureStream.h"

#include "platform/base/MainQueue.h"
#include "platform/base/SerialQueue.h"
#include "platform/media/HostClock.h"
#include "platform/wayland/ConsentedSessions.h"
#include "platform/wayland/DisplayMatch.h"
#include "platform/wayland/RestoreTokens.h"
#include "platform/wayland/ScreenCastClient.h"

#include <QTimer>

#include <unistd.h>

#include <algorithm>

namespace {

// Frames alive beyond the outputs' queue depth: the one being copied and two held downstream
// after the output took them (the writer's input queue).
constexpr int kPoolFramesBeyondQueueDepth = 3;

// Audio held until the first frame: a PulseAudio source sends about 50 buffers a second, so
// this covers the first frame's grace period many times over; the oldest go first beyond it.
constexpr size_t kHeldAudioBuffers = 512;

} // namespace

WaylandCaptureStream::WaylandCaptureStream(Parts parts, ContentFilter filter, StreamConfiguration config,
                                           StreamDelegate* delegate)
    : m_parts(std::move(parts))
    , m_filter(std::move(filter))
    , m_config(std::move(config))
    , m_delegate(delegate)
    , m_delivery(*this, m_config.queueDepth, m_parts.audio.get()) {}

WaylandCaptureStream::~WaylandCaptureStream() {
    stopCapture();
}

std::optional<Error> WaylandCaptureStream::addStreamOutput(StreamOutput* output, StreamOutputType type,
                                                           SerialQueue* queue) {
    std::lock_guard lock(m_controlMutex);
    return m_delivery.addOutput(output, type, queue);
}

std::optional<Error> WaylandCaptureStream::openPortal(ScreenCastGrant& grant, int& remoteFd) {
    const uint32_t requested = m_filter.display().displayID;
    const int64_t began = HostClock::nowNanoseconds();
    std::optional<ScreenCastGrant> consented =
        m_parts.consented ? m_parts.consented->take(requested) : std::nullopt;
    // The consent already kept the grant's token; a token of ours is not needed then.
    const bool fromConsent = consented.has_value();
    // Without PipeWire the portal's Start never answers (the desktop cannot make the stream);
    // a grant the consent just made fails on its own, in the stream's open.
    if (!fromConsent && m_parts.checkDaemon)
        if (std::optional<Error> gone = m_parts.checkDaemon())
            return gone;
    const std::optional<QString> token = fromConsent ? std::nullopt : m_parts.tokens->token(requested);
    ScreenCastOutcome outcome = fromConsent ? ScreenCastOutcome::granted(std::move(*consented))
                                            : m_parts.portal->startBlocking(ScreenCastRequest{token});
    if (outcome.kind == ScreenCastOutcome::Kind::cancelled) {
        // The portal asked although we had a token: the token is no good any more.
        if (token)
            m_parts.tokens->drop(requested);
        return outcome.error;
    }
    if (outcome.kind == ScreenCastOutcome::Kind::failed)
        return outcome.error;
    grant = std::move(outcome.grant);

    std::optional<uint32_t> shared =
        matchDisplay(grant.streams.front(), m_parts.displays(), m_parts.placesAreReal);
    if (!fromConsent) {
        // A monitor that cannot be told apart was the token's, whose display it is kept under
        // (the portal restores without asking); without a token the dialog chose, and nobody
        // knows which it is.
        if (!shared && token)
            shared = requested;
        if (token && shared != requested)
            m_parts.tokens->drop(requested); // used up on another monitor
        if (grant.restoreToken && shared)
            m_parts.tokens->put(*shared, *grant.restoreToken);
        else if (grant.restoreToken)
            m_parts.tokens->putUnplaced(*grant.restoreToken);
        if (shared && *shared != requested)
            return refuseOtherMonitor(std::move(grant), *shared);
    }
    {
        std::lock_guard lock(m_statsMutex);
        m_stats.sharedDisplay = shared;
        m_stats.cursorMode = grant.cursorMode;
    }

    Result<int> remote = m_parts.portal->openPipeWireRemoteBlocking(grant.session);
    if (!remote) {
        m_parts.portal->closeSession(grant.session);
        return remote.error();
    }
    remoteFd = remote.value();
    std::lock_guard lock(m_statsMutex);
    m_stats.portalNanoseconds = HostClock::nowNanoseconds() - began;
    return std::nullopt;
}

std::optional<Error> WaylandCaptureStream::refuseOtherMonitor(ScreenCastGrant grant, uint32_t shared) {
    // The take was made for the display asked for: its picture size, its file's encoder and the
    // bar's place. Another monitor's picture squeezed into that size would be wrong without a
    // word, so the take is not started; the session stays for a start on that display, which
    // then records without a dialog.
    if (m_parts.consented) {
        const QString session = grant.session;
        m_parts.consented->put(shared, std::move(grant));
        // Closed when no start takes it, as a consent's is: the desktop shows it as sharing.
        std::weak_ptr<ConsentedSessions> kept = m_parts.consented;
        MainQueue::post([kept, session] {
            QTimer::singleShot(ConsentedSessions::kKeepFor, [kept, session] {
                if (auto sessions = kept.lock())
                    sessions->expire(session);
            });
        });
    } else
        m_parts.portal->closeSession(grant.session);
    return Error::lumora(
        QStringLiteral("The desktop's dialog shared another monitor than the one chosen in Lumora's "
                       "panel. Choose that monitor in the panel and start again to record it."));
}

std::optional<Error> WaylandCaptureStream::startCapture() {
    std::lock_guard lock(m_controlMutex);
    if (m_state == State::Running)
        return Error::lumora(QStringLiteral("The capture is already running."));
    if (m_state == State::Stopped)
        return Error::lumora(QStringLiteral("A stopped capture can't be started again."));

    m_delivery.start();
    ScreenCastGrant grant;
    int remoteFd = -1;
    if (std::optional<Error> error = openPortal(grant, remoteFd)) {
        m_state = State::Stopped;
        return error;
    }
    m_session = grant.session;
    m_parts.portal->watchSession(m_session, [this](const Error& why) { endBySelf(why); });

    PipeWireVideoStream::Config video;
    video.remoteFd = remoteFd;
    video.nodeID = grant.streams.front().node;
    // A configured width or height wins; otherwise the stream's own size counts, or 1920x1080 if
    // the portal gave none.
    video.outputWidth =
        m_config.width > 0 ? m_config.width : grant.streams.front().size.value_or(QSize(1920, 1080)).width();
    video.outputHeight = m_config.height > 0
                             ? m_config.height
                             : grant.streams.front().size.value_or(QSize(1920, 1080)).height();
    const MediaTime interval = m_config.minimumFrameInterval;
    // Whole frames per second from the interval: 1/60 gives 60, 1001/30000 gives 29 because the
    // division truncates, and 2/1 gives 0, raised to 1. Without a valid interval it is 60.
    video.frameRate = interval.isValid() && interval.value > 0
                          ? std::max(1, int(interval.timescale / std::max<int64_t>(interval.value, 1)))
                          : 60;
    // In embedded mode the compositor has already drawn the pointer, so drawing it here too would
    // show it twice.
    video.drawCursorFromMetadata = m_config.showsCursor && grant.cursorMode == CursorMode::metadata;
    // A queue depth of 8 gives 11 frames; a depth of 0 counts as 1 and gives 4.
    video.poolFrames = std::max(1, m_config.queueDepth) + kPoolFramesBeyondQueueDepth;
    video.firstFrameGrace = m_parts.firstFrameGrace;

    // Taken before the stream opens, as pipeWireFrame() stamps the first frame with it.
    m_captureStart = HostClock::nowNanoseconds();
    Result<std::unique_ptr<PipeWireVideoStream>> opened = PipeWireVideoStream::open(video, this);
    if (!opened) {
        teardown();
        return opened.error();
    }
    m_video = std::move(opened.value());
    const auto route = [this](const SampleBufferRef& sample, StreamOutputType type) {
        forwardAudio(sample, type);
    };
    if (std::optional<Error> error =
            m_delivery.startAudio(m_config, route, [this](const Error& e) { endBySelf(e); })) {
        teardown();
        return error;
    }
    m_state = State::Running;
    return std::nullopt;
}

// Called with m_controlMutex held. m_stopRequested is raised first, so that an end caused by the
// stopping itself is not reported to the delegate; video and audio stop before the portal session
// is closed.
void WaylandCaptureStream::teardown() {
    m_stopRequested = true;
    if (m_video)
        m_video->stop();
    m_delivery.stopAudio();
    if (!m_session.isEmpty())
        m_parts.portal->closeSession(m_session);
    m_session.clear();
    m_state = State::Stopped;
}

// Stopping a capture that isn't running succeeds and marks it Stopped, so one that never ran can't
// be started afterwards. The destructor may therefore call this again after an explicit stop.
std::optional<Error> WaylandCaptureStream::stopCapture() {
    std::lock_guard lock(m_controlMutex);
    if (m_state != State::Running) {
        m_state = State::Stopped;
        return std::nullopt;
    }
    teardown();
    m_delivery.stop();
    return std::nullopt;
}

TrackDrops WaylandCaptureStream::droppedSamples() const {
    return m_delivery.dropped();
}

WaylandCaptureStream::Statistics WaylandCaptureStream::statistics() const {
    std::lock_guard lock(m_statsMutex);
    Statistics s = m_stats;
    if (m_video)
        s.video = m_video->statistics();
    return s;
}

bool WaylandCaptureStream::pipeWireWantsFrame() {
    return !m_stopRequested && m_delivery.takeScreenFrame();
}

void WaylandCaptureStream::pipeWireFrameLost() {
    m_delivery.countDropped(StreamOutputType::Screen);
}

void WaylandCaptureStream::pipeWireFrame(const PipeWireVideoStream::Frame& frame) {
    const MediaTime duration =
        m_config.minimumFrameInterval.isValid() && m_config.minimumFrameInterval.value > 0
            ? m_config.minimumFrameInterval
            : MediaTime::make(1, 60);
    // Held until the waiting audio has been handed on, so that a new buffer in forwardAudio()
    // can't overtake the first frame or the older buffers.
    std::lock_guard hold(m_holdMutex);
    // The first frame gets the capture's start time whatever its own, and later ones are at least
    // 1 ns after it. With a start of 1000, a first frame at 5000 is stamped 1000 and a next one at
    // 990 is stamped 1001.
    const int64_t pts = m_firstFrameOut ? std::max(frame.ptsNanoseconds, m_captureStart + 1) : m_captureStart;
    auto sample = std::make_shared<const SampleBuffer>(
        frame.format,
        std::vector<SampleTimingInfo>{{duration, MediaTime::fromNanoseconds(pts), MediaTime::invalid()}},
        frame.payload, 1, FrameStatus::Complete);
    m_delivery.deliverScreen(sample);
    if (!m_firstFrameOut) {
        m_firstFrameOut = true;
        for (const auto& [held, type] : m_heldAudio)
            m_delivery.deliverAudio(held, type);
        m_heldAudio.clear();
    }
}

void WaylandCaptureStream::pipeWireEnded(const Error& error) {
    endBySelf(error);
}

void WaylandCaptureStream::forwardAudio(const SampleBufferRef& sample, StreamOutputType type) {
    if (!m_delivery.audioOpen() || !sample)
        return;
    std::lock_guard hold(m_holdMutex);
    if (m_firstFrameOut) {
        m_delivery.deliverAudio(sample, type);
        return;
    }
    // With 512 buffers held, the next one pushes out the oldest, which is counted as dropped under
    // its own type.
    if (m_heldAudio.size() >= kHeldAudioBuffers) {
        m_delivery.countDropped(m_heldAudio.front().second);
        m_heldAudio.pop_front();
    }
    m_heldAudio.emplace_back(sample, type);
}

// The portal, PipeWire and the audio source may each report an end; the exchange lets only the
// first through. m_state stays as it is, so a running capture still gets its teardown from
// stopCapture().
void WaylandCaptureStream::endBySelf(const Error& error) {
    if (m_stopRequested || m_ended.exchange(true))
        return;
    m_delivery.closeAudio();
    if (m_delegate)
        m_delegate->streamDidStopWithError(*this, error);
}
