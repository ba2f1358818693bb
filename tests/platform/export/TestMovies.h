#pragma once

#include <QSize>
#include <QString>
#include <QStringList>

#include <vector>

// Test recordings made with the ffmpeg command line, and facts about movies read back with
// ffprobe and ffmpeg, independently of the code under test.
namespace testmovies {

struct Tone {
    int frequency = 440;
    int channels = 1;
};

struct MovieSpec {
    double seconds = 2.0;
    QSize size{320, 240};
    int fps = 30;
    QString videoCodec = QStringLiteral("libx264"); // "libx265"; empty for no video
    // "testsrc2" by default; "ramp" makes frame n's luma 16 + 4n, so a frame tells its index;
    // "counter" burns frame n's number into testsrc2, as the recorder's encoder settings would see it.
    QString picture = QStringLiteral("testsrc2");
    // Key frames exactly this many frames apart (and nowhere else); 0 leaves it to the encoder.
    int keyFrameInterval = 0;
    // libx264's; the recorder itself writes "veryfast", profile "high".
    QString preset = QStringLiteral("ultrafast");
    QString profile;                              // empty leaves it to the encoder
    // Frame n shows at n/fps plus 0, 1 or 2 times this many seconds: a recording's frames come
    // when the screen changes, not on the rate's grid.
    double jitter = 0;
    std::vector<Tone> tones{{440, 1}, {1000, 2}}; // microphone, system audio
};

// Writes the movie; returns an empty text on success, else ffmpeg's complaint.
QString makeMovie(const QString& path, const MovieSpec& spec);

// Copies a movie's packets unchanged into a new QuickTime movie (libavformat's own writer) with
// those of track `stream` stored `seconds` later in the file than the others of the same moment,
// as a writer that receives that track late would store them. Empty text on success.
QString storeTrackLate(const QString& source, const QString& destination, int stream, double seconds);
// The greatest distance in time, anywhere in the file, between what the tracks read so far reach
// when the file is read front to back (every track's latest packet by position).
double storedSpread(const QString& path);

struct StreamFacts {
    QString type; // "video", "audio"
    QString codec;
    QSize size;
    int channels = 0;
    double duration = 0;
};

struct MovieFacts {
    bool readable = false;
    double duration = 0;
    std::vector<StreamFacts> streams;

    int count(const QString& type) const;
    const StreamFacts* first(const QString& type) const;
};

MovieFacts probe(const QString& path);

// The first audio track decoded to interleaved stereo float at 48 kHz.
std::vector<float> decodeAudio(const QString& path);
// Every audio track of the movie decoded, made stereo and summed by ffmpeg's own filters (amix,
// without its scaling), as interleaved float at 48 kHz.
std::vector<float> amixAudio(const QString& path);
// Amplitude of a sine of that frequency in one channel (Goertzel over the whole signal).
double toneAmplitude(const std::vector<float>& stereo, int channel, double frequency, int rate = 48000);
// Mean luma (full range) of the first video frame.
double firstFrameLuma(const QString& path);
// True when the file's "moov" box comes before its "mdat" box (index at the front).
bool indexAtFront(const QString& path);

// Runs a program to its end (at most a minute); returns its standard output.
QByteArray run(const QString& program, const QStringList& arguments, int* exitCode = nullptr);

} // namespace testmovies
