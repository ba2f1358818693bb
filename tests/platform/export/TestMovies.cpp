/*
 * Makes small test movies with the ffmpeg program and reads facts back from movie files, so that
 * tests can judge an export without using the exporter's own code. Most of the functions build an
 * argument list, pass it to run() and parse the bytes that come back; indexAtFront reads the file
 * itself. Failure is told through the return value: an error text, an empty list, a negative
 * number or a flag left unset.
 */
#include "TestMovies.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <cmath>
#include <cstring>

namespace testmovies {

QByteArray run(const QString& program, const QStringList& arguments, int* exitCode) {
    QProcess process;
    process.start(program, arguments);
    process.waitForFinished(60'000);
    // Only a caller that passes exitCode gets the error text on failure. Without it the standard
    // output is returned whatever happened, possibly empty or cut short.
    if (exitCode)
        *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    QByteArray errors = process.readAllStandardError();
    if (exitCode && *exitCode != 0)
        return errors;
    return process.readAllStandardOutput();
}

QString makeMovie(const QString& path, const MovieSpec& spec) {
    QStringList args{"-v", "error", "-y"};
    QString seconds = QString::number(spec.seconds);
    QStringList maps;
    // Counts the ffmpeg inputs so that each -map names the right one. The first tone is input 1
    // after a picture, but input 0 in a movie without video.
    int input = 0;
    if (!spec.videoCodec.isEmpty()) {
        QString size = QStringLiteral("%1x%2").arg(spec.size.width()).arg(spec.size.height());
        // The ramp gives each frame one flat brightness, 16 + 4 * N, so frame 10 has 56 and a
        // frame can be known by its luma.
        QString source = spec.picture == QLatin1String("ramp")
                             ? QStringLiteral("nullsrc=size=%1:rate=%2:duration=%3,geq=lum='16+4*N':cb=128:cr=128")
                             : QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3");
        // The %{frame_num} part passes through the arg() calls below untouched, because they
        // replace only a % followed by a digit.
        if (spec.picture == QLatin1String("counter"))
            source += QStringLiteral(",drawtext=font=DejaVu Sans Mono:text='%{frame_num}':fontsize=h/4:fontcolor=white:"
                                     "box=1:boxcolor=black:x=(w-tw)/2:y=(h-th)/2");
        args << "-f" << "lavfi" << "-i" << source.arg(size).arg(spec.fps).arg(seconds);
        maps << "-map" << QStringLiteral("%1:v").arg(input++);
    }
    for (const Tone& tone : spec.tones) {
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(tone.frequency).arg(seconds);
        maps << "-map" << QStringLiteral("%1:a").arg(input++);
    }
    args << maps;
    if (!spec.videoCodec.isEmpty()) {
        // Without B-frames the packets are stored in display order, which lets tests use a
        // packet's position as its frame number.
        args << "-c:v" << spec.videoCodec << "-preset" << spec.preset << "-pix_fmt" << "yuv420p" << "-bf" << "0";
        if (!spec.profile.isEmpty())
            args << "-profile:v" << spec.profile;
        // Equal upper and lower limits, with scene detection off, put key frames at exact
        // multiples: an interval of 30 gives frames 0, 30, 60 and so on.
        if (spec.keyFrameInterval > 0)
            args << "-g" << QString::number(spec.keyFrameInterval) << "-keyint_min"
                 << QString::number(spec.keyFrameInterval) << "-sc_threshold" << "0";
        if (spec.videoCodec == QLatin1String("libx265"))
            args << "-x265-params" << "log-level=error";
    }
    for (size_t i = 0; i < spec.tones.size(); ++i)
        args << QStringLiteral("-c:a:%1").arg(i) << "aac" << QStringLiteral("-ac:a:%1").arg(i)
             << QString::number(spec.tones[i].channels);
    args << "-f" << "mov" << path;
    int code = 0;
    QByteArray output = run(QStringLiteral("ffmpeg"), args, &code);
    return code == 0 ? QString() : QString::fromUtf8(output);
}

int MovieFacts::count(const QString& type) const {
    int n = 0;
    for (const StreamFacts& s : streams)
        n += s.type == type;
    return n;
}

// The pointer leads into streams, so it is valid only while this object lives and the list is
// unchanged. It is null when no stream has the type.
const StreamFacts* MovieFacts::first(const QString& type) const {
    for (const StreamFacts& s : streams)
        if (s.type == type)
            return &s;
    return nullptr;
}

MovieFacts probe(const QString& path) {
    int code = 0;
    QByteArray json = run(QStringLiteral("ffprobe"),
                          {"-v", "error", "-show_entries",
                           "format=duration:stream=codec_type,codec_name,width,height,channels,duration", "-of", "json", path},
                          &code);
    MovieFacts facts;
    // The readable flag is set only after this point, so a file that ffprobe rejects can be told
    // from one without streams.
    if (code != 0)
        return facts;
    QJsonObject root = QJsonDocument::fromJson(json).object();
    facts.readable = true;
    // ffprobe writes durations as JSON strings but widths and channel counts as numbers, hence the
    // different conversions. A field a stream lacks, such as the width of audio, becomes 0.
    facts.duration = root.value("format").toObject().value("duration").toString().toDouble();
    for (const QJsonValue& value : root.value("streams").toArray()) {
        QJsonObject s = value.toObject();
        facts.streams.push_back(StreamFacts{s.value("codec_type").toString(), s.value("codec_name").toString(),
                                            QSize(s.value("width").toInt(), s.value("height").toInt()),
                                            s.value("channels").toInt(), s.value("duration").toString().toDouble()});
    }
    return facts;
}

std::vector<float> decodeAudio(const QString& path) {
    QByteArray raw = run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-i", path, "-map", "0:a:0", "-f", "f32le", "-ac", "2", "-ar", "48000", "-"});
    // The division drops trailing bytes that do not fill a whole float. The result is interleaved
    // stereo at 48 kHz whatever the source had, and empty if nothing was decoded.
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    std::memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
    return samples;
}

// Uses the Goertzel algorithm, which measures a single frequency without a full Fourier transform.
// The two running values s1 and s2 hold all the state.
double toneAmplitude(const std::vector<float>& stereo, int channel, double frequency, int rate) {
    size_t n = stereo.size() / 2;
    if (n == 0)
        return 0;
    double w = 2 * M_PI * frequency / rate;
    double coefficient = 2 * std::cos(w);
    double s1 = 0, s2 = 0;
    for (size_t i = 0; i < n; ++i) {
        double s0 = stereo[i * 2 + size_t(channel)] + coefficient * s1 - s2;
        s2 = s1;
        s1 = s0;
    }
    double power = s1 * s1 + s2 * s2 - coefficient * s1 * s2;
    // A tone of amplitude A gives a magnitude of about A * n / 2, which this undoes: 0.5 over
    // 48000 samples gives 12000, and 2 * 12000 / 48000 is 0.5 again. Rounding can push the power
    // just below zero, so it is clamped before the root.
    return 2 * std::sqrt(std::max(power, 0.0)) / double(n);
}

double firstFrameLuma(const QString& path) {
    QByteArray raw = run(QStringLiteral("ffmpeg"),
                         {"-v", "error", "-i", path, "-frames:v", "1", "-f", "rawvideo", "-pix_fmt", "gray", "-"});
    if (raw.isEmpty())
        return -1;
    double sum = 0;
    // char may be signed, so without the cast a byte of 200 would count as -56.
    for (char c : raw)
        sum += uint8_t(c);
    return sum / raw.size();
}

// Walks the top-level boxes of the file and tells whether moov, the index, comes before mdat, the
// media data.
bool indexAtFront(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    while (!file.atEnd()) {
        QByteArray header = file.read(8);
        if (header.size() < 8)
            return false;
        // A box starts with its size as four big-endian bytes, followed by a four-letter type.
        quint64 size = (quint64(uint8_t(header[0])) << 24) | (quint64(uint8_t(header[1])) << 16) |
                       (quint64(uint8_t(header[2])) << 8) | quint64(uint8_t(header[3]));
        QByteArray type = header.mid(4, 4);
        qint64 headerSize = 8;
        // A size of 1 means that the real size follows as eight more bytes, which makes the header
        // 16 bytes long.
        if (size == 1) {
            QByteArray large = file.read(8);
            size = 0;
            for (char c : large)
                size = (size << 8) | uint8_t(c);
            headerSize = 16;
        }
        if (type == "moov")
            return true;
        if (type == "mdat")
            return false;
        // A box cannot be smaller than its own header; going on would move the position backwards
        // or leave the loop stuck.
        if (size < quint64(headerSize))
            return false;
        // The size includes the header that has already been read. For a first box of 32 bytes the
        // position is 8, so the next box is at 8 + 32 - 8 = 32.
        file.seek(file.pos() + qint64(size) - headerSize);
    }
    return false;
}

} // namespace testmovies
