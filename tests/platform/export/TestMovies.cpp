#include "TestMovies.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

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
    int input = 0;
    if (!spec.videoCodec.isEmpty()) {
        QString size = QStringLiteral("%1x%2").arg(spec.size.width()).arg(spec.size.height());
        QString source = spec.picture == QLatin1String("ramp")
                             ? QStringLiteral("nullsrc=size=%1:rate=%2:duration=%3,geq=lum='16+4*N':cb=128:cr=128")
                             : QStringLiteral("testsrc2=size=%1:rate=%2:duration=%3");
        if (spec.picture == QLatin1String("counter"))
            source += QStringLiteral(",drawtext=font=DejaVu Sans Mono:text='%{frame_num}':fontsize=h/4:fontcolor=white:"
                                     "box=1:boxcolor=black:x=(w-tw)/2:y=(h-th)/2");
        QString graph = source.arg(size).arg(spec.fps).arg(seconds);
        if (spec.jitter > 0)
            graph += QStringLiteral(",settb=1/600,setpts=(N/%1+%2*mod(N\\,3))/TB").arg(spec.fps).arg(spec.jitter);
        args << "-f" << "lavfi" << "-i" << graph;
        maps << "-map" << QStringLiteral("%1:v").arg(input++);
    }
    for (const Tone& tone : spec.tones) {
        args << "-f" << "lavfi" << "-i"
             << QStringLiteral("sine=frequency=%1:sample_rate=48000:duration=%2").arg(tone.frequency).arg(seconds);
        maps << "-map" << QStringLiteral("%1:a").arg(input++);
    }
    args << maps;
    if (!spec.videoCodec.isEmpty()) {
        args << "-c:v" << spec.videoCodec << "-preset" << spec.preset << "-pix_fmt" << "yuv420p" << "-bf" << "0";
        if (!spec.profile.isEmpty())
            args << "-profile:v" << spec.profile;
        if (spec.keyFrameInterval > 0)
            args << "-g" << QString::number(spec.keyFrameInterval) << "-keyint_min"
                 << QString::number(spec.keyFrameInterval) << "-sc_threshold" << "0";
        if (spec.jitter > 0)
            args << "-vsync" << "passthrough" << "-enc_time_base" << "-1";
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

QString storeTrackLate(const QString& source, const QString& destination, int stream, double seconds) {
    AVFormatContext* rawIn = nullptr;
    if (avformat_open_input(&rawIn, source.toUtf8().constData(), nullptr, nullptr) < 0)
        return QStringLiteral("cannot open the source");
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> in(rawIn, [](AVFormatContext* c) {
        avformat_close_input(&c);
    });
    avformat_find_stream_info(in.get(), nullptr);
    AVFormatContext* rawOut = nullptr;
    avformat_alloc_output_context2(&rawOut, nullptr, "mov", destination.toUtf8().constData());
    std::unique_ptr<AVFormatContext, void (*)(AVFormatContext*)> out(rawOut, [](AVFormatContext* c) {
        if (c && c->pb)
            avio_closep(&c->pb);
        avformat_free_context(c);
    });
    if (!out)
        return QStringLiteral("no QuickTime writer");
    for (unsigned i = 0; i < in->nb_streams; ++i) {
        AVStream* copy = avformat_new_stream(out.get(), nullptr);
        avcodec_parameters_copy(copy->codecpar, in->streams[i]->codecpar);
        copy->codecpar->codec_tag = 0;
        copy->time_base = in->streams[i]->time_base;
    }
    if (avio_open(&out->pb, destination.toUtf8().constData(), AVIO_FLAG_WRITE) < 0 ||
        avformat_write_header(out.get(), nullptr) < 0)
        return QStringLiteral("cannot write the destination");
    // Each packet is written when the file reaches its moment, the late track's that much later.
    std::multimap<double, AVPacket*> order;
    for (AVPacket* packet = av_packet_alloc();; packet = av_packet_alloc()) {
        if (av_read_frame(in.get(), packet) < 0) {
            av_packet_free(&packet);
            break;
        }
        const AVStream* from = in->streams[packet->stream_index];
        double at = packet->dts * av_q2d(from->time_base) + (packet->stream_index == stream ? seconds : 0);
        order.emplace(at, packet);
    }
    bool written = true;
    for (auto& [at, packet] : order) {
        AVStream* to = out->streams[packet->stream_index];
        av_packet_rescale_ts(packet, in->streams[packet->stream_index]->time_base, to->time_base);
        packet->pos = -1;
        written = written && av_write_frame(out.get(), packet) >= 0;
        av_packet_free(&packet);
    }
    if (!written || av_write_trailer(out.get()) < 0)
        return QStringLiteral("cannot write the packets");
    return {};
}

double storedSpread(const QString& path) {
    const QByteArray text = run(QStringLiteral("ffprobe"), {"-v", "error", "-show_entries",
                                                           "packet=stream_index,pos,dts_time", "-of", "csv=p=0", path});
    struct Stored {
        qint64 pos;
        int stream;
        double dts;
    };
    std::vector<Stored> packets;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.trimmed().split(',');
        if (fields.size() >= 3 && fields[2] != "N/A")
            packets.push_back({fields[2].toLongLong(), fields[0].toInt(), fields[1].toDouble()});
    }
    std::sort(packets.begin(), packets.end(), [](const Stored& a, const Stored& b) { return a.pos < b.pos; });
    std::map<int, double> tracks;
    for (const Stored& p : packets)
        tracks[p.stream];
    const size_t count = tracks.size();
    tracks.clear();
    double worst = 0;
    for (const Stored& p : packets) {
        tracks[p.stream] = p.dts;
        if (tracks.size() < count)
            continue;
        auto [low, high] = std::minmax_element(tracks.begin(), tracks.end(),
                                               [](const auto& a, const auto& b) { return a.second < b.second; });
        worst = std::max(worst, high->second - low->second);
    }
    return worst;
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

std::vector<float> amixAudio(const QString& path) {
    const MovieFacts facts = probe(path);
    QString graph;
    for (int i = 0; i < facts.count(QStringLiteral("audio")); ++i)
        graph += QStringLiteral("[0:a:%1]aformat=sample_fmts=flt:sample_rates=48000:channel_layouts=stereo[t%1];").arg(i);
    for (int i = 0; i < facts.count(QStringLiteral("audio")); ++i)
        graph += QStringLiteral("[t%1]").arg(i);
    graph += QStringLiteral("amix=inputs=%1:normalize=0:duration=longest").arg(facts.count(QStringLiteral("audio")));
    const QByteArray raw = run(QStringLiteral("ffmpeg"), {"-v", "error", "-i", path, "-filter_complex", graph,
                                                         "-f", "f32le", "-ac", "2", "-ar", "48000", "-"});
    std::vector<float> samples(size_t(raw.size()) / sizeof(float));
    memcpy(samples.data(), raw.constData(), samples.size() * sizeof(float));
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
