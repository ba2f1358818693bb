// lumora-record: records a display with Lumora's capture engine for a given time, with optional
// pauses, and prints what it measured as key=value lines. For benchmarks and demos.
#include "app/linux/PlatformLoader.h"
#include "capture/Recorder.h"
#include "settings/Prefs.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>

#include <memory>
#include <QDateTime>
#include <QDir>
#include <QTimer>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <optional>

namespace {

// Adds user and system time of the whole process, all threads included. 2 s and 500000 µs of user
// time plus 250000 µs of system time give 2.75.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// This is the high-water mark since the process began, not the current use; Linux reports it in
// KiB.
long peakRssKiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Clears ok on a bad value but never sets it, so one flag can collect the verdict over several
// lists. A rejected value still lands in the result, so callers must check the flag before using
// the list. Zero is accepted.
std::vector<double> secondsList(const QStringList& values, bool* ok) {
    std::vector<double> out;
    for (const QString& v : values) {
        bool good = false;
        const double s = v.toDouble(&good);
        if (!good || s < 0)
            *ok = false;
        out.push_back(s);
    }
    return out;
}

} // namespace

int main(int argc, char** argv) {
    // On Wayland the portal picks the monitor and the displays are Qt's screens, which only a GUI
    // application has; on X11 the displays come from RandR and no window system is needed.
    const bool wayland = detectSession(SessionEnvironment::fromProcess()) == SessionKind::Wayland;
    std::unique_ptr<QCoreApplication> application =
        wayland ? std::make_unique<QGuiApplication>(argc, argv) : std::make_unique<QCoreApplication>(argc, argv);
    QCoreApplication& app = *application;
    QCoreApplication::setApplicationName(QStringLiteral("lumora-record"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Records a display with Lumora's capture engine."));
    parser.addHelpOption();
    const QCommandLineOption secondsOpt("seconds", "Wall-clock seconds from start to stop (default 5).", "s", "5");
    const QCommandLineOption qualityOpt("quality", "Quality preset 0, 1 or 2 (default 1).", "index", "1");
    const QCommandLineOption displayOpt("display", "Display identifier (default: the first display).", "id", "0");
    const QCommandLineOption micOpt("mic", "Record the default microphone.");
    const QCommandLineOption micIdOpt("mic-id", "Record this microphone (PulseAudio source name).", "name");
    const QCommandLineOption sysOpt("system-audio", "Record the system's audio output.");
    const QCommandLineOption pauseOpt("pause-at", "Pause at this many seconds after the start (repeatable).", "s");
    const QCommandLineOption resumeOpt("resume-at", "Resume at this many seconds after the start (repeatable).", "s");
    const QCommandLineOption includeOpt("include-window", "Window id of this process to keep (repeatable).", "id");
    const QCommandLineOption outOpt("out", "Output file (default: a new file in the recordings folder).", "file");
    parser.addOptions({secondsOpt, qualityOpt, displayOpt, micOpt, micIdOpt, sysOpt, pauseOpt, resumeOpt, includeOpt, outOpt});
    parser.process(app);

    bool ok = true;
    const double seconds = parser.value(secondsOpt).toDouble(&ok);
    if (!ok || seconds <= 0) {
        std::fprintf(stderr, "lumora-record: --seconds needs a positive number\n");
        return 2;
    }
    RecordingOptions options;
    options.quality = parser.value(qualityOpt).toLongLong();
    options.displayID = parser.value(displayOpt).toUInt();
    options.micOn = parser.isSet(micOpt) || parser.isSet(micIdOpt);
    if (parser.isSet(micIdOpt))
        options.micID = parser.value(micIdOpt);
    options.systemAudio = parser.isSet(sysOpt);
    for (const QString& id : parser.values(includeOpt))
        options.includedWindowNumbers.push_back(id.toLongLong(nullptr, 0));
    const std::vector<double> pauses = secondsList(parser.values(pauseOpt), &ok);
    const std::vector<double> resumes = secondsList(parser.values(resumeOpt), &ok);
    if (!ok) {
        std::fprintf(stderr, "lumora-record: --pause-at and --resume-at need non-negative numbers\n");
        return 2;
    }
    QString out = parser.value(outOpt);
    if (out.isEmpty())
        out = QDir(Prefs::recordingsFolder())
                  .filePath(QStringLiteral("Lumora %1.mov")
                                .arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd 'at' HH.mm.ss"))));

    const SessionKind session = detectSession(SessionEnvironment::fromProcess());
    if (session == SessionKind::None) {
        std::fprintf(stderr, "lumora-record: %s\n", kNoSessionMessage);
        return 1;
    }
    PlatformLoader::prepareScreenCapture(session);
    Recorder recorder(PlatformLoader::recorderServices(session));
    std::optional<Error> unexpected;
    recorder.onUnexpectedStop = [&](const Error& error) {
        unexpected = error;
        app.quit();
    };

    const double cpuBefore = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    if (std::optional<Error> error = recorder.startAndWait(options, out)) {
        std::fprintf(stderr, "lumora-record: %s\n", qPrintable(error->message));
        return 1;
    }
    const auto started = std::chrono::steady_clock::now();

    // Precise: Qt's default for intervals over two seconds may fire 5 % off, which moved a
    // benchmark's 4 s pause by half a second.
    const auto after = [&](double s, std::function<void()> fn) {
        QTimer::singleShot(std::chrono::milliseconds(static_cast<long long>(s * 1000)), Qt::PreciseTimer, &app,
                           std::move(fn));
    };
    for (double p : pauses)
        after(p, [&] { recorder.pause(); });
    for (double r : resumes)
        after(r, [&] { recorder.resume(); });
    double recordedSeconds = 0;
    after(seconds, [&] {
        recordedSeconds = recorder.elapsed();
        app.quit();
    });
    app.exec();
    if (unexpected)
        recordedSeconds = recorder.elapsed();

    const auto stopping = std::chrono::steady_clock::now();
    const std::optional<QString> file = recorder.stopAndWait();
    const auto stopped = std::chrono::steady_clock::now();
    const double wall = std::chrono::duration<double>(stopped - t0).count();
    const double cpu = cpuSeconds() - cpuBefore;

    std::printf("file=%s\n", file ? qPrintable(*file) : "");
    // What was recorded but couldn't be made a standard movie: the next launch of Lumora finishes it.
    if (const TakeOutcome take = recorder.lastTake();
        take.kind == TakeOutcome::Kind::unfinished || take.kind == TakeOutcome::Kind::waitingForRoom)
        std::printf("unfinished=%s\n", qPrintable(take.file));
    std::printf("recorded_seconds=%.3f\n", recordedSeconds);
    std::printf("wall_seconds=%.3f\n", wall);
    std::printf("start_ms=%.1f\n", std::chrono::duration<double, std::milli>(started - t0).count());
    std::printf("stop_ms=%.1f\n", std::chrono::duration<double, std::milli>(stopped - stopping).count());
    // The host time of the file's time 0, so a benchmark can put the file's events on the clock
    // its own log uses.
    if (const MediaTime origin = recorder.startTiming().firstFramePTS; origin.isValid())
        std::printf("first_frame_host_ns=%lld\n", static_cast<long long>(origin.nanoseconds()));
    std::printf("cpu_seconds=%.3f\n", cpu);
    std::printf("cpu_per_second=%.4f\n", cpu / wall);
    std::printf("peak_rss_mb=%.1f\n", peakRssKiB() / 1024.0);
    const DropCounts drops = recorder.lastDrops();
    const std::pair<const char*, int64_t TrackDrops::*> tracks[] = {
        {"video", &TrackDrops::video},
        {"microphone", &TrackDrops::microphone},
        {"system_audio", &TrackDrops::systemAudio}};
    for (const auto& [name, count] : tracks) {
        std::printf("dropped_%s_capture=%lld\n", name, static_cast<long long>(drops.capture.*count));
        std::printf("dropped_%s_writer=%lld\n", name, static_cast<long long>(drops.writer.*count));
    }
    if (unexpected)
        std::printf("stopped_by_itself=%s\n", qPrintable(unexpected->message));
    if (!file) {
        std::fprintf(stderr, "lumora-record: nothing was recorded\n");
        return 1;
    }
    return 0;
}
