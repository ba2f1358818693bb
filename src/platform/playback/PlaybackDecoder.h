#pragma once

#include <QImage>
#include <QSize>
#include <QString>

#include <cstdint>
#include <memory>
#include <optional>

// A picture of the movie and the time it is shown at, in seconds of the movie's timeline.
struct PlaybackFrame {
    double time = 0;
    QImage image;
};

// Decodes a movie for playback on a thread of its own: pictures (scaled down for display)
// into a short queue, and every audio track mixed into one stereo stream. Seeking is exact:
// the first picture after a seek is the one shown at the target. Consumers on any thread take
// pictures and sound out; the thread waits while the picture queue is full.
class PlaybackDecoder final {
public:
    struct Facts {
        double duration = 0;
        bool hasVideo = false;
        QSize videoSize;
        int audioTracks = 0;
    };

    // Null when the file cannot be played; `error` says why. Without `decodeAudio` the sound
    // is skipped (there is nothing to play it on).
    static std::unique_ptr<PlaybackDecoder> open(const QString& path, bool decodeAudio, QSize maxPicture,
                                                 QString* error);
    ~PlaybackDecoder();

    const Facts& facts() const;

    // Starts decoding at `seconds`; what was decoded before is dropped. The latest request wins.
    void seek(double seconds);
    // The latest picture whose time has come (time <= `now`), dropping older ones.
    std::optional<PlaybackFrame> takeFrameUpTo(double now);
    // The next picture in the queue, whatever its time (shows the target of a seek while paused).
    std::optional<PlaybackFrame> takeNextFrame();
    // Mixed sound from the current position on; returns the frames written (interleaved stereo).
    int64_t readAudio(float* out, int64_t frames);
    // Decoding reached the end of the movie and every picture has been taken.
    bool finished() const;

    struct Impl;

private:
    explicit PlaybackDecoder(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};
