// lumora-bench-start: how long a take's start takes on the real backends, in two ways.
//   countdown: the take is prepared when the countdown appears and started when it ends (a wait
//              of --countdown-ms); the figure is the countdown's end to the first frame.
//   at-once:   prepare and start back to back, as a take without a countdown does (and as every
//              start did before the preparation moved into the countdown); the figure is the
//              click to the first frame.
// Each take records --record-ms and is stopped (the stop is timed too: capture, the encoders'
// drain, finishing a short take); the moments come from the recorder's own StartTiming, on the
// host clock. Prints key=value lines: median and worst over --takes.
//   lumora-bench-start [--takes N] [--countdown-ms MS] [--record-ms MS] [--no-audio] [--quality Q]
#include "capture/Recorder.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Settings {
    int takes = 5;
    int countdownMs = 3000;
    int recordMs = 1000;
    bool audio = true;
    long long quality = 1;
};

double ms(MediaTime from, MediaTime to) {
    return from.isValid() && to.isValid() ? (to - from).seconds() * 1000.0 : -1.0;
}

// Samples of one figure over the takes.
using Figures = std::map<std::string, std::vector<double>>;

void printFigures(const char* mode, Figures& figures) {
    for (auto& [name, values] : figures) {
        std::sort(values.begin(), values.end());
        std::printf("%s.%s_median_ms=%.1f\n%s.%s_max_ms=%.1f\n", mode, name.c_str(),
                    values[values.size() / 2], mode, name.c_str(), values.back());
    }
}

bool recordOne(Recorder& recorder, const RecordingOptions& options, const QString& file, const Settings& s,
               bool countdown, Figures& figures) {
    if (countdown) {
        const auto countdownEnd = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.countdownMs);
        const PrepareOutcome prepared = recorder.prepareAndWait(options, file);
        if (!prepared.isReady()) {
            std::fprintf(stderr, "prepare: %s\n", qPrintable(prepared.error->message));
            return false;
        }
        std::this_thread::sleep_until(countdownEnd); // the countdown showing
        if (const std::optional<Error> e = recorder.startAndWait()) {
            std::fprintf(stderr, "start: %s\n", qPrintable(e->message));
            return false;
        }
    } else if (const std::optional<Error> e = recorder.startAndWait(options, file)) {
        std::fprintf(stderr, "start: %s\n", qPrintable(e->message));
        return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(s.recordMs));
    const auto stopAsked = std::chrono::steady_clock::now();
    const std::optional<QString> kept = recorder.stopAndWait();
    const double stopMs =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - stopAsked).count();
    QFile::remove(file);
    const StartTiming t = recorder.startTiming();
    if (!kept || !t.firstFramePTS.isValid()) {
        std::fprintf(stderr, "no frame recorded\n");
        return false;
    }
    const MediaTime from = countdown ? t.startRequested : t.prepareRequested;
    figures["to_first_frame_pts"].push_back(ms(from, t.firstFramePTS));
    figures["to_first_frame_accepted"].push_back(ms(from, t.firstFrameAccepted));
    figures["prepare"].push_back(ms(t.prepareRequested, t.captureStarted));
    figures["writer_open"].push_back(ms(t.prepareRequested, t.writerStarted));
    figures["stop"].push_back(stopMs); // capture stopped, encoders drained, the short take finished
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    Settings s;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        const auto next = [&] { return i + 1 < argc ? std::stoi(argv[++i]) : 0; };
        if (a == "--takes")
            s.takes = std::max(1, next());
        else if (a == "--countdown-ms")
            s.countdownMs = next();
        else if (a == "--record-ms")
            s.recordMs = next();
        else if (a == "--quality")
            s.quality = next();
        else if (a == "--no-audio")
            s.audio = false;
        else {
            std::fprintf(stderr, "usage: lumora-bench-start [--takes N] [--countdown-ms MS] [--record-ms MS] "
                                 "[--no-audio] [--quality Q]\n");
            return 2;
        }
    }
    QTemporaryDir dir;
    Recorder recorder(Recorder::Services{
        std::make_shared<X11CaptureService>(std::make_shared<PulseAudioSourceFactory>(std::nullopt, nullptr)),
        std::make_shared<FfmpegMovieWriterFactory>(), std::make_shared<SystemRecorderClock>()});
    RecordingOptions options;
    options.micOn = s.audio;
    options.systemAudio = s.audio;
    options.quality = s.quality;

    for (const bool countdown : {true, false}) {
        Figures figures;
        for (int take = 0; take < s.takes; ++take) {
            const QString file = dir.filePath(QStringLiteral("take-%1.mov").arg(take));
            if (!recordOne(recorder, options, file, s, countdown, figures))
                return 1;
        }
        printFigures(countdown ? "countdown" : "at_once", figures);
    }
    return 0;
}
