#include "platform/writer/WritersInFlight.h"

#include "platform/writer/FfmpegMovieWriter.h"

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace WritersInFlight {

namespace {

struct Registry {
    std::mutex mutex; // guards writers and installed
    std::vector<FfmpegMovieWriter*> writers;
    bool installed = false;
};

// Never destroyed: the exit handler may run after static destructors have started.
Registry& registry() {
    static auto* r = new Registry;
    return *r;
}

void atExit() {
    finishAll();
}

} // namespace

void add(FfmpegMovieWriter* writer) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    r.writers.push_back(writer);
    if (!r.installed)
        r.installed = std::atexit(&atExit) == 0;
}

void remove(FfmpegMovieWriter* writer) {
    Registry& r = registry();
    std::lock_guard lock(r.mutex);
    std::erase(r.writers, writer);
}

void finishAll() {
    Registry& r = registry();
    // Held throughout, so a writer being destroyed on another thread waits in `remove` until its
    // take is finished here.
    std::lock_guard lock(r.mutex);
    for (FfmpegMovieWriter* writer : r.writers)
        writer->finishForExit();
    r.writers.clear();
}

} // namespace WritersInFlight
