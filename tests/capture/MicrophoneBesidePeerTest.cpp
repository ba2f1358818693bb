// The recorder's microphone track against `ffmpeg -f pulse` recording the same source at the same
// time, inside a headless session: one source that hands its sound over in two-second blocks (the
// session's sine source) and one that delivers steadily (a null sink's monitor fed a tone).
#include "WaitFor.h"

#include "MovieProbe.h"

#include "capture/Recorder.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <signal.h>

#include <cmath>
#include <vector>

namespace {

Recorder::Services desktopServices() {
    return Recorder::Services{
        std::make_shared<X11CaptureService>(std::make_shared<PulseAudioSourceFactory>()),
        std::make_shared<FfmpegMovieWriterFactory>(), std::make_shared<SystemRecorderClock>()};
}

QString pactl(const QStringList& args) {
    QProcess p;
    p.start("pactl", args);
    if (!p.waitForFinished(10000) || p.exitCode() != 0)
        return {};
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

// Stretches of more than 5 ms where every sample is below -80 dBFS, in seconds; from `from` on.
std::vector<std::pair<double, double>> silentRuns(const std::vector<float>& samples, size_t from, size_t to) {
    constexpr size_t kShortest = 48000 * 5 / 1000;
    std::vector<std::pair<double, double>> runs;
    size_t start = from;
    for (size_t i = from; i <= to; ++i) {
        if (i < to && std::fabs(samples[i]) < 1e-4f)
            continue;
        if (i - start > kShortest)
            runs.emplace_back(start / 48000.0, i / 48000.0);
        start = i + 1;
    }
    return runs;
}

std::vector<float> readWav(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const QByteArray bytes = file.readAll();
    const qsizetype data = bytes.indexOf("data");
    if (data < 0)
        return {};
    std::vector<float> samples(size_t(bytes.size() - data - 8) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData() + data + 8, samples.size() * sizeof(float));
    return samples;
}

struct Source {
    const char* what;
    const char* name; // PulseAudio source
};

} // namespace

TEST(MicrophoneBesidePeer, TrackHasNoHoleThatTheSameSourceRecordedByFfmpegHasNot) {
    // The steady source: a null sink fed a tone by the server itself, recorded from its monitor.
    ASSERT_FALSE(
        pactl({"load-module", "module-null-sink", "sink_name=steady", "rate=48000", "channels=1"}).isEmpty());
    ASSERT_FALSE(pactl({"load-module", "module-sine", "sink=steady", "frequency=523"}).isEmpty());
    for (const Source& source :
         {Source{"bursts of two seconds", "mic"}, Source{"steady", "steady.monitor"}}) {
        SCOPED_TRACE(source.what);
        QTemporaryDir dir;
        const QString peerFile = dir.filePath("peer.wav");
        QProcess peer;
        peer.start("ffmpeg", {"-v", "error", "-nostdin", "-f", "pulse", "-i", source.name, "-ac", "1", "-ar",
                              "48000", "-c:a", "pcm_f32le", peerFile});
        ASSERT_TRUE(peer.waitForStarted());
        ASSERT_TRUE(waitFor([&] { return QFileInfo(peerFile).size() > 48000; }, std::chrono::seconds(10)))
            << "ffmpeg records nothing";

        Recorder recorder(desktopServices());
        RecordingOptions options;
        options.micOn = true;
        options.micID = QString::fromLatin1(source.name);
        options.quality = 0;
        const QString take = dir.filePath("take.mov");
        ASSERT_EQ(recorder.startAndWait(options, take), std::nullopt);
        QDeadlineTimer until(3000);
        waitFor([&] { return until.hasExpired(); }, std::chrono::seconds(5));
        ASSERT_EQ(recorder.stopAndWait(), take);
        ::kill(pid_t(peer.processId()), SIGINT);
        ASSERT_TRUE(peer.waitForFinished(10000));

        EXPECT_EQ(recorder.lastDrops().writer.microphone, 0);
        EXPECT_EQ(recorder.lastDrops().capture.microphone, 0);
        const std::optional<ProbedMovie> movie = probeMovie(take);
        ASSERT_TRUE(movie);
        int audio = -1;
        for (size_t i = 0; i < movie->streams.size(); ++i) {
            if (movie->streams[i].mediaType == "audio")
                audio = int(i);
        }
        ASSERT_GE(audio, 0);
        const std::vector<float> track = decodeAudio(take, audio);
        // The decoder keeps the encoder's padding after the end; the track's own length counts.
        const size_t end =
            std::min(track.size(), size_t(std::lround(movie->streams[size_t(audio)].duration * 48000)));
        ASSERT_GT(end, size_t(2.5 * 48000));
        const std::vector<float> heard = readWav(peerFile);
        ASSERT_GT(heard.size(), size_t(4 * 48000));
        // ffmpeg's first moments are its own start; after them it hears the source whole.
        EXPECT_TRUE(silentRuns(heard, 48000 / 2, heard.size()).empty()) << "the source itself has holes";
        const auto holes = silentRuns(track, 0, end);
        for (const auto& [from, to] : holes)
            ADD_FAILURE() << "silent from " << from << " s to " << to << " s of " << end / 48000.0 << " s";
    }
}
