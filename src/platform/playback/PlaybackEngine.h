#pragma once

#include "platform/playback/AudioOutput.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <memory>

class PlaybackDecoder;

// Plays a movie: pictures through `frameChanged`, the sound of every audio track together
// through an AudioOutput (mixed, as they were recorded). The clock is the monotonic clock from the moment
// play starts; the sound follows it. Without a sound device the picture plays alone. Main thread only.
//
// A paused engine keeps only the picture on screen: after kIdleRelease without playing or
// seeking (or at once through releaseIdle()) the decoder with its thread, queued pictures and
// codec buffers, and the sound device's stream are let go, and play() or seek() opens them
// again where playback stood. Every finished take keeps a review window open, so an idle one
// must cost next to nothing.
class PlaybackEngine final : public QObject {
    Q_OBJECT
public:
    // `output` may be null: no sound.
    explicit PlaybackEngine(std::unique_ptr<AudioOutput> output, QObject* parent = nullptr);
    ~PlaybackEngine() override;

    // Opens the movie, paused at its start; false with errorString() when it cannot be played.
    bool open(const QString& path);
    QString errorString() const { return m_error; }

    double duration() const { return m_duration; }
    static constexpr int kIdleReleaseMs = 3000;

    bool hasVideo() const;
    QSize videoSize() const;
    int audioTrackCount() const;
    bool hasSound() const { return m_soundStarted; }

    bool isPlaying() const { return m_playing; }
    double position() const;
    const QImage& currentFrame() const { return m_frame; }
    // Time of the picture on screen.
    double frameTime() const { return m_frameTime; }

    // Playback stays inside [start, end): it stops at end, and play() from outside starts at start.
    void setBounds(double start, double end);
    double boundsStart() const { return m_boundsStart; }
    double boundsEnd() const { return m_boundsEnd; }

    void play();
    void pause();
    void togglePlay() { m_playing ? pause() : play(); }
    // Exact: the picture shown afterwards is the one at `seconds`, also while paused.
    void seek(double seconds);
    // Lets the decoder and the sound stream go now when paused (a hidden window).
    void releaseIdle();
    // Whether a decoder is open (false while released).
    bool isDecoderOpen() const { return m_decoder != nullptr; }

signals:
    void frameChanged();
    void positionChanged(double seconds);
    void playingChanged(bool playing);

private:
    void tick();
    int64_t pullSound(float* out, int64_t frames);
    bool ensureDecoder();
    void stopTicking();

    std::unique_ptr<AudioOutput> m_output;
    std::unique_ptr<PlaybackDecoder> m_decoder; // declared after the output, so destroyed first
    // The decoder as the output's thread sees it; set and cleared on the main thread while the
    // output runs, read by the output's pulls.
    std::atomic<PlaybackDecoder*> m_soundSource{nullptr};
    QTimer m_ticker;
    QTimer m_idleTimer;
    QString m_path;
    bool m_hasVideo = false;
    QSize m_videoSize;
    int m_audioTracks = 0;
    QElapsedTimer m_clock;
    QString m_error;
    double m_duration = 0;
    double m_base = 0; // position when the clock (re)started or the last seek
    double m_boundsStart = 0;
    double m_boundsEnd = 0;
    bool m_playing = false;
    bool m_awaitingSeekFrame = false;
    bool m_soundStarted = false;
    QImage m_frame;
    double m_frameTime = 0;
};
