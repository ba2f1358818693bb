// lumora-bench-review <recording> <windows>: opens that many review windows on the recording,
// as that many finished takes would, and prints what they cost while they play their first
// picture and once they are idle (resident memory, threads, threads using the CPU), and how
// long playback takes to show a new picture after idling. One "key value" per line.

#include "platform/desktop/FileManagerRevealer.h"
#include "platform/desktop/FreedesktopTrash.h"
#include "platform/desktop/QtFileClipboard.h"
#include "platform/export/FFmpegMovieExporter.h"
#include "platform/playback/PlaybackEngine.h"
#include "platform/playback/PulseAudioOutput.h"
#include "windows/review/ReviewWindow.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QTimer>

#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <vector>

namespace {

// Takes memory and thread counts from /proc/self at three points: before any window exists, once
// each has shown a picture, and after their decoders have closed. The per-window figures are
// differences from the first reading divided by the number of windows. Waiting is done by running
// the event loop, not by sleeping, because the windows live on this thread and would stand still
// otherwise. At the end the first window plays again against the clock, and the exit code is 1 if
// no later picture comes.
long residentKiB() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line reads like "VmRSS:   123456 kB": dropping six characters and the padding leaves the
    // number as the first field.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').front().toLong();
    return -1;
}

// CPU ticks (user + system) of every thread of this process.
std::map<QString, long> threadTicks() {
    std::map<QString, long> ticks;
    for (const QString& task :
         QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile stat(QStringLiteral("/proc/self/task/%1/stat").arg(task));
        // A thread can end between the listing and this open; it is then left out.
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        // The thread's name stands in parentheses and may itself hold spaces or a parenthesis, so
        // fields are split only after the last one. The state is then field 0, which puts utime
        // and stime at 11 and 12.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12)
            ticks[task] = fields[11].toLong() + fields[12].toLong(); // utime, stime
    }
    return ticks;
}

void runEventsFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// Checks between events, and at least every few milliseconds, without spinning.
bool runEventsUntil(const std::function<bool()>& done, int ms) {
    QDeadlineTimer until(ms);
    QEventLoop loop;
    QTimer check;
    check.setInterval(2);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || until.hasExpired())
            loop.quit();
    });
    check.start();
    // A condition that already holds costs no wait, and the loop is never entered.
    if (!done())
        loop.exec();
    // Asked once more, so a condition met just as the time ran out still counts as success.
    return done();
}

// Threads that used more than 2 % of a core over one second.
int busyThreads() {
    const std::map<QString, long> before = threadTicks();
    runEventsFor(1000);
    int busy = 0;
    // With 100 ticks a second the limit is 100 / 50 = 2, so a thread counts from 3 ticks up.
    const long perSecond = sysconf(_SC_CLK_TCK);
    for (const auto& [task, ticks] : threadTicks()) {
        const auto old = before.find(task);
        // Threads that started during the second have no earlier reading and are not counted.
        if (old != before.end() && ticks - old->second > perSecond / 50)
            ++busy;
    }
    return busy;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <recording> <windows>\n", argv[0]);
        return 2;
    }
    const QString recording = QString::fromLocal8Bit(argv[1]);
    const int count = std::atoi(argv[2]);

    ReviewServices services{
        DesktopServices{std::make_shared<QtFileClipboard>(), std::make_shared<FileManagerRevealer>(),
                        std::make_shared<FreedesktopTrash>()},
        std::make_shared<FFmpegMovieExporter>(), [] { return std::make_unique<PulseAudioOutput>(); }};
    // Lets start-up work settle before the baseline that all per-window figures are measured
    // against.
    runEventsFor(200);
    const long baseKiB = residentKiB();
    const size_t baseThreads = threadTicks().size();

    std::vector<std::unique_ptr<ReviewWindow>> windows;
    for (int i = 0; i < count; ++i) {
        windows.push_back(std::make_unique<ReviewWindow>(recording, services));
        windows.back()->show();
        PlaybackEngine* player = windows.back()->player();
        // The next window opens only after this one has a picture, so the open figures cover
        // windows that have all decoded something.
        if (!runEventsUntil([player] { return !player->currentFrame().isNull(); }, 10'000)) {
            std::fprintf(stderr, "window %d showed no picture\n", i);
            return 1;
        }
    }
    const long openKiB = residentKiB();
    const size_t openThreads = threadTicks().size();

    // Waits for every decoder to close, up to 5 s beyond the idle release time; the idle figures
    // are taken after that either way.
    runEventsUntil(
        [&] {
            for (const auto& w : windows)
                if (w->player()->isDecoderOpen())
                    return false;
            return true;
        },
        PlaybackEngine::kIdleReleaseMs + 5'000);
    // Gives threads and memory half a second to go away after the last decoder closes.
    runEventsFor(500);
    const long idleKiB = residentKiB();
    const size_t idleThreads = threadTicks().size();
    // Read last of the idle figures, as it runs events for another whole second.
    const int idleBusy = busyThreads();
    // Thread names go to stderr, which keeps stdout to key and value lines.
    if (qEnvironmentVariableIsSet("LUMORA_BENCH_THREADS")) {
        for (const QString& task :
             QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile comm(QStringLiteral("/proc/self/task/%1/comm").arg(task));
            comm.open(QIODevice::ReadOnly);
            std::fprintf(stderr, "thread %s\n", comm.readAll().trimmed().constData());
        }
    }

    // Playing again after idling: time until a picture later than the one on screen is shown.
    PlaybackEngine* player = windows.front()->player();
    // Read before play(), so that only a picture later than the one on screen ends the wait.
    const double shownAt = player->frameTime();
    QElapsedTimer sincePlay;
    sincePlay.start();
    player->play();
    const bool played = runEventsUntil([&] { return player->frameTime() > shownAt; }, 10'000);
    // The condition is polled every 2 ms, so the figure can be late by about that much.
    const double playMs = sincePlay.nsecsElapsed() / 1e6;
    player->pause();

    std::printf("windows %d\n", count);
    std::printf("idle_release_s %d\n", PlaybackEngine::kIdleReleaseMs / 1000);
    std::printf("base_rss_mb %.1f\nbase_threads %zu\n", baseKiB / 1024.0, baseThreads);
    std::printf("open_rss_mb %.1f\nopen_threads %zu\n", openKiB / 1024.0, openThreads);
    std::printf("idle_rss_mb %.1f\nidle_threads %zu\nidle_busy_threads %d\n", idleKiB / 1024.0, idleThreads,
                idleBusy);
    // For example, 102,400 KiB before and 307,200 KiB with 4 windows open is 200 MB more, or 50.0
    // per window.
    std::printf("open_mb_per_window %.1f\nidle_mb_per_window %.1f\n", (openKiB - baseKiB) / 1024.0 / count,
                (idleKiB - baseKiB) / 1024.0 / count);
    std::printf("open_threads_per_window %.1f\nidle_threads_per_window %.1f\n",
                double(openThreads - baseThreads) / count, double(idleThreads - baseThreads) / count);
    // A replay that timed out prints -1.0 in place of a time.
    std::printf("play_after_idle_ms %.1f\n", played ? playMs : -1.0);
    return played ? 0 : 1;
}
