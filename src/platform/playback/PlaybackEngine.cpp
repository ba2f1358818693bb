#include "platform/playback/PlaybackEngine.h"

#include "platform/playback/PlaybackDecoder.h"

#include <algorithm>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {
// Pictures are scaled down to this for display; the review window's player is smaller.
constexpr QSize kMaxPicture(1280, 720);
constexpr int kTickMs = 8;
} // namespace

PlaybackEngine::PlaybackEngine(std::unique_ptr<AudioOutput> output, QObject* parent)
    : QObject(parent), m_output(std::move(output)) {
    m_ticker.setTimerType(Qt::PreciseTimer);
    m_ticker.setInterval(kTickMs);
    connect(&m_ticker, &QTimer::timeout, this, &PlaybackEngine::tick);
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(kIdleReleaseMs);
    connect(&m_idleTimer, &QTimer::timeout, this, &PlaybackEngine::releaseIdle);
}

PlaybackEngine::~PlaybackEngine() {
    if (m_output)
        m_output->stop(); // before the decoder it pulls from goes away
}

bool PlaybackEngine::open(const QString& path) {
    pause();
    m_awaitingSeekFrame = false;
    releaseIdle();
    m_frame = QImage();
    m_path = path;
    if (!ensureDecoder())
        return false;
    m_duration = m_decoder->facts().duration;
    m_hasVideo = m_decoder->facts().hasVideo;
    m_videoSize = m_decoder->facts().videoSize;
    m_audioTracks = m_decoder->facts().audioTracks;
    m_boundsStart = 0;
    m_boundsEnd = m_duration;
    m_base = 0;
    seek(0);
    return true;
}

bool PlaybackEngine::ensureDecoder() {
    if (m_decoder)
        return true;
    if (m_path.isEmpty())
        return false;
    // The output is connected (and kept quiet) first, so that sound is only decoded when
    // there is somewhere to play it; it pulls nothing until a decoder is there.
    if (m_output)
        m_soundStarted = m_output->start([this](float* out, int64_t frames) { return pullSound(out, frames); });
    m_decoder = PlaybackDecoder::open(m_path, m_soundStarted, kMaxPicture, &m_error);
    if (!m_decoder) {
        if (m_output)
            m_output->stop();
        m_soundStarted = false;
        return false;
    }
    m_soundSource = m_decoder.get();
    return true;
}

void PlaybackEngine::releaseIdle() {
    m_idleTimer.stop();
    if (m_playing || m_awaitingSeekFrame || !m_decoder)
        return;
    m_soundSource = nullptr;
    if (m_output)
        m_output->stop(); // before the decoder it pulls from goes away
    m_soundStarted = false;
    m_decoder.reset();
#if defined(__GLIBC__)
    // The decoder's buffers were freed into the allocator's arenas (one per decoding thread),
    // which keep them; give them back, or an idle window's memory never goes down.
    malloc_trim(0);
#endif
}

void PlaybackEngine::stopTicking() {
    m_ticker.stop();
    m_idleTimer.start();
}

bool PlaybackEngine::hasVideo() const {
    return m_hasVideo;
}
QSize PlaybackEngine::videoSize() const {
    return m_videoSize;
}
int PlaybackEngine::audioTrackCount() const {
    return m_audioTracks;
}

double PlaybackEngine::position() const {
    double position = m_base;
    if (m_playing)
        position += m_clock.nsecsElapsed() / 1e9;
    return std::clamp(position, 0.0, std::max(m_duration, 0.0));
}

void PlaybackEngine::setBounds(double start, double end) {
    m_boundsStart = std::clamp(start, 0.0, m_duration);
    m_boundsEnd = std::clamp(end, m_boundsStart, m_duration);
}

void PlaybackEngine::play() {
    if (m_playing)
        return;
    const bool reopened = !m_decoder;
    if (!ensureDecoder())
        return;
    m_idleTimer.stop();
    double at = position();
    if (at < m_boundsStart || at >= m_boundsEnd - 1e-3)
        seek(m_boundsStart);
    else if (reopened) // a fresh decoder starts at the beginning
        seek(at);
    m_playing = true;
    m_clock.start();
    if (m_soundStarted)
        m_output->resume();
    m_ticker.start();
    emit playingChanged(true);
}

void PlaybackEngine::pause() {
    if (!m_playing)
        return;
    m_base = position();
    m_playing = false;
    if (m_soundStarted)
        m_output->suspend();
    if (!m_awaitingSeekFrame)
        stopTicking();
    emit playingChanged(false);
    emit positionChanged(m_base);
}

void PlaybackEngine::seek(double seconds) {
    if (!ensureDecoder())
        return;
    m_idleTimer.stop();
    m_base = std::clamp(seconds, 0.0, m_duration);
    m_clock.start();
    m_decoder->seek(m_base);
    if (m_playing && m_soundStarted) { // the device's buffer still holds the old position's sound
        m_output->suspend();
        m_output->resume();
    }
    m_awaitingSeekFrame = m_decoder->facts().hasVideo;
    if (m_awaitingSeekFrame || m_playing)
        m_ticker.start();
    emit positionChanged(m_base);
}

void PlaybackEngine::tick() {
    if (!m_decoder)
        return;
    double now = position();
    std::optional<PlaybackFrame> frame;
    if (m_awaitingSeekFrame) {
        frame = m_decoder->takeNextFrame();
        if (frame) {
            m_awaitingSeekFrame = false;
            if (m_playing) // the clock ran while the seek was under way: start it at the picture
                m_clock.start();
        }
    } else if (m_playing) {
        frame = m_decoder->takeFrameUpTo(std::min(now, m_boundsEnd - 1e-6)); // the end is not shown
    }
    if (frame) {
        m_frame = std::move(frame->image);
        m_frameTime = frame->time;
        emit frameChanged();
    }
    if (m_playing) {
        bool atBoundsEnd = now >= m_boundsEnd;
        bool atMovieEnd = m_decoder->finished() && now >= m_duration - 1e-3;
        if (atBoundsEnd || atMovieEnd || now >= m_duration) {
            pause();
            m_base = std::min(now, m_boundsEnd);
            emit positionChanged(m_base);
            return;
        }
        emit positionChanged(now);
    } else if (!m_awaitingSeekFrame) {
        stopTicking();
    }
}

int64_t PlaybackEngine::pullSound(float* out, int64_t frames) {
    PlaybackDecoder* decoder = m_soundSource.load();
    return decoder ? decoder->readAudio(out, frames) : 0;
}
