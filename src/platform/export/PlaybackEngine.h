#pragma once

#include "platform/export/AudioOutput.h"

#include <QElapsedTimer>
#include <QImage>
#include <QObject>
#include <QSize>
#include <QTimer>

#include <atomic>
#include <memory>

class PlaybackDecoder;

// Plays a movie: pictures through `frameChanged`, the sound of every audio track together
// through an AudioOutput (mixed, as they were recorded). The clock is the monotonic clock from the moment play starts; the
// sound follows it. Without a sound device the picture plays alone. Main thread only.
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

signals:
    void frameChanged();
    void positionChanged(double seconds);
    void playingChanged(bool playing);

private:
    void tick();
    int64_t pullSound(float* out, int64_t frames);

    std::unique_ptr<AudioOutput> m_output;
    std::unique_ptr<PlaybackDecoder> m_decoder; // declared after the output, so destroyed first
    // The decoder as the output's thread sees it; set and cleared on the main thread while the
    // output runs, read by the output's pulls.
    std::atomic<PlaybackDecoder*> m_soundSource{nullptr};
    QTimer m_ticker;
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
