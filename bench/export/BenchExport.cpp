// lumora-bench-export <source.mov> <destination.mp4> [<start> <end>]: runs one export through
// Lumora's exporter and prints how long it took, in seconds, and how the video was carried
// across ("copy", "smartcut" or "encode").

#include "platform/export/FFmpegExportSession.h"

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

// Runs one export and blocks the main thread until the completion callback has stored an outcome,
// then prints the time and the route on one line. The outcome is handed over under a mutex with a
// condition variable, so the callback may come from another thread. A bad command line returns 2,
// a failed export 1 with its message on stderr.
int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) {
        std::fprintf(stderr, "usage: %s <source> <destination> [<start> <end>]\n", argv[0]);
        return 2;
    }
    ExportRequest request;
    request.source = QString::fromLocal8Bit(argv[1]);
    request.destination = QString::fromLocal8Bit(argv[2]);
    // Both ends are given in seconds and held on a scale of 600 a second, so 1.5 is 900/600.
    if (argc == 5)
        request.range = TimeRange{MediaTime::fromSeconds(std::atof(argv[3]), 600), MediaTime::fromSeconds(std::atof(argv[4]), 600)};

    std::mutex mutex;
    std::condition_variable done;
    std::optional<ExportOutcome> outcome;
    FFmpegExportSession session(request);
    auto started = std::chrono::steady_clock::now();
    session.start([&](const ExportOutcome& result) {
        std::lock_guard lock(mutex);
        outcome = result;
        done.notify_all();
    });
    std::unique_lock lock(mutex);
    // The predicate covers an export that ends before this wait begins, as well as spurious
    // wake-ups.
    done.wait(lock, [&] { return outcome.has_value(); });
    double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    if (outcome->status != ExportStatus::Completed) {
        std::fprintf(stderr, "export failed: %s\n", outcome->error ? qPrintable(outcome->error->message) : "unknown");
        return 1;
    }
    const char* route = session.videoRoute() == VideoRoute::Copy       ? "copy"
                        : session.videoRoute() == VideoRoute::SmartCut ? "smartcut"
                                                                       : "encode";
    std::printf("%.3f %s\n", seconds, route);
    return 0;
}
