// Measures the capture stream on an Xvfb of its own (1920x1080): per-frame compose + readback
// time, CPU of this process's capture side and of the X server per second of capture, frames
// complete / idle / dropped, for a still screen and for full motion, with N windows, over the
// root's plain colour and over a published wallpaper.
//
// usage: lumora-bench-x11-compose [seconds per run, default 4]
#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/capture/X11CaptureStream.h"
#include "platform/media/HostClock.h"

#include <xcb/xcb.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

// Captures twelve cases, one for each mix of backdrop, window count and motion, and prints a row
// of frame rates and CPU shares for each. main() starts a fresh X server per case and hands it to
// run(), which forks a child to draw on it, captures the screen and reads the counters before and
// after a timed sleep. The rows are made from the differences, so warm-up and shutdown stay out of
// them. The server must have reported its display before the child connects, and the child must
// have built its windows before the capture starts.
extern char** environ;

namespace {

double cpuSeconds(clockid_t clock) {
    timespec ts{};
    clock_gettime(clock, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Reads the CPU time of another process from procfs, user and kernel time together; a process that
// is gone gives 0. The result moves in whole clock ticks, so short spans come out coarse.
double processCpuSeconds(pid_t pid) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* f = std::fopen(path, "r");
    if (!f)
        return 0;
    char buffer[1024] = {};
    size_t n = std::fread(buffer, 1, sizeof buffer - 1, f);
    std::fclose(f);
    buffer[n] = 0;
    // The command name stands in parentheses and may itself hold spaces or a closing parenthesis,
    // so the fields are counted from the last one. p + 2 then skips it and the space behind it.
    const char* p = std::strrchr(buffer, ')');
    unsigned long utime = 0, stime = 0;
    // Fields after the command: state ppid pgrp session tty tpgid flags minflt cminflt majflt cmajflt utime stime
    std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime);
    return (utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

struct Server {
    pid_t pid = -1;
    std::string display;
};

// Starts the server and waits until it is ready. With -displayfd the server picks a free display
// number itself and writes it with a newline to descriptor 3, so neither a fixed number nor a
// guessed delay is needed.
Server startXvfb() {
    Server server;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return server;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 3);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const char* argv[] = {"Xvfb", "-displayfd", "3", "-screen", "0", "1920x1080x24", "+extension", "Composite",
                          "+extension", "RANDR", "-nolisten", "tcp", "-noreset", nullptr};
    if (posix_spawnp(&server.pid, "Xvfb", &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        server.pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    // The parent's write end is closed by now, so a server that exits early makes read() return 0
    // and ends the loop; otherwise poll() waits up to 20 s for each byte. The bytes 9, 9 and
    // newline become the display :99.
    pollfd p{fds[0], POLLIN, 0};
    char c = 0;
    std::string number;
    while (poll(&p, 1, 20000) > 0 && ::read(fds[0], &c, 1) == 1 && c != '\n')
        number += c;
    ::close(fds[0]);
    if (!number.empty())
        server.display = ":" + number;
    return server;
}

class CountingOutput final : public StreamOutput {
public:
    void streamDidOutputSampleBuffer(CaptureStream&, const SampleBufferRef&, StreamOutputType) override { ++frames; }
    std::atomic<int64_t> frames{0};
};

// The "applications": N windows of 420x300 spread over the screen, every fourth one 32-bit
// translucent, plus one 1280x720 window that full motion repaints every 1/60 s.
struct Scene {
    xcb_connection_t* c = nullptr;
    xcb_window_t big = 0;
    std::vector<xcb_window_t> windows;

    // A screen-sized wallpaper, published the way wallpaper setters do.
    void setWallpaper(xcb_screen_t* screen) {
        // Not freed here: the property below publishes this id, so the pixmap has to last as long
        // as the connection.
        const xcb_pixmap_t pixmap = xcb_generate_id(c);
        xcb_create_pixmap(c, screen->root_depth, pixmap, screen->root, 1920, 1080);
        const xcb_gcontext_t gc = xcb_generate_id(c);
        uint32_t colour = 0x306090;
        xcb_create_gc(c, gc, pixmap, XCB_GC_FOREGROUND, &colour);
        // Eighteen bands of 60 rows fill the 1080. The colour is stepped before the first fill:
        // 0x306090 times 33 plus 0x101010, cut to 24 bits, gives 0x4c82a0 for the top band.
        for (int16_t y = 0; y < 1080; y += 60) {
            colour = (colour * 33 + 0x101010) & 0xffffff;
            xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
            const xcb_rectangle_t band{0, y, 1920, 60};
            xcb_poly_fill_rectangle(c, pixmap, gc, 1, &band);
        }
        xcb_free_gc(c, gc);
        // Setting a new background repaints nothing by itself. The clear that follows does, and
        // its zero width and height mean the whole root window.
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXMAP, &pixmap);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        static const char kName[] = "_XROOTPMAP_ID";
        xcb_intern_atom_reply_t* atom =
            xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof kName - 1, kName), nullptr);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, screen->root, atom->atom, XCB_ATOM_PIXMAP, 32, 1, &pixmap);
        free(atom);
    }

    void build(const std::string& display, int count, bool wallpaper) {
        c = xcb_connect(display.c_str(), nullptr);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
        if (wallpaper)
            setWallpaper(screen);
        // Takes the first TrueColor visual of depth 32. If the screen offers none, argb stays 0
        // and the loop below makes opaque windows throughout.
        xcb_visualid_t argb = 0;
        for (auto d = xcb_screen_allowed_depths_iterator(screen); d.rem; xcb_depth_next(&d))
            if (d.data->depth == 32)
                for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
                    if (!argb && v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR)
                        argb = v.data->visual_id;
        for (int i = 0; i < count; ++i) {
            xcb_window_t w = xcb_generate_id(c);
            // The remainders keep the windows on the screen: x is at most 1459 and y at most 739,
            // so the far edges reach 1879 and 1039. Window 19 lands at 503, 429.
            const int16_t x = static_cast<int16_t>(60 + (i * 97) % 1400), y = static_cast<int16_t>(40 + (i * 131) % 700);
            if (i % 4 == 0 && argb) {
                xcb_colormap_t map = xcb_generate_id(c);
                xcb_create_colormap(c, XCB_COLORMAP_ALLOC_NONE, map, screen->root, argb);
                // A window whose depth differs from its parent's needs a border pixel and a
                // colormap of its own, or the server answers BadMatch. The values must stand in
                // the order of their mask bits. The top byte 0x80 is the alpha, about half opaque.
                const uint32_t values[] = {0x80404080, 0, 1, map};
                xcb_create_window(c, 32, w, screen->root, x, y, 420, 300, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argb,
                                  XCB_CW_BACK_PIXEL | XCB_CW_BORDER_PIXEL | XCB_CW_OVERRIDE_REDIRECT | XCB_CW_COLORMAP,
                                  values);
            } else {
                const uint32_t values[] = {(0x102030u * (i + 1)) & 0x7f7fffu, 1};
                xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, x, y, 420, 300, 0,
                                  XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                                  XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
            }
            xcb_map_window(c, w);
            windows.push_back(w);
        }
        big = xcb_generate_id(c);
        const uint32_t values[] = {0x202020, 1};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, big, screen->root, 300, 200, 1280, 720, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
        xcb_map_window(c, big);
        // A reply shows that the server has worked through the earlier requests of this
        // connection, so the windows are up when build() returns. paintBig() waits the same way,
        // which keeps requests from piling up.
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    void paintBig(uint32_t colour) {
        xcb_gcontext_t gc = xcb_generate_id(c);
        xcb_create_gc(c, gc, big, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 1280, 720};
        xcb_poly_fill_rectangle(c, big, gc, 1, &all);
        xcb_free_gc(c, gc);
        free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    }
    ~Scene() {
        if (c)
            xcb_disconnect(c);
    }
};

// The scene lives in a child process, so this process's CPU is the capture side only.
enum class Motion { Still, Pointer, Painting };
const char* const kMotionNames[] = {"still", "pointer moves", "full motion"};

// Forks the drawing child and returns its pid once the scene is up, or -1 without a pipe. The
// child draws or sleeps until run() kills it; its death closes the X connection and takes the
// windows with it.
pid_t startScene(const Server& server, int windows, Motion motion, bool wallpaper) {
    int ready[2];
    if (pipe(ready) != 0)
        return -1;
    const pid_t child = fork();
    if (child == 0) {
        ::close(ready[0]);
        Scene scene;
        scene.build(server.display, windows, wallpaper);
        [[maybe_unused]] ssize_t w = ::write(ready[1], "r", 1);
        ::close(ready[1]);
        // The deadlines are absolute and advance by 16666666 ns, so time spent painting does not
        // stretch the period. After a frame that overruns, the sleeps return at once until the
        // pace is met again.
        timespec next{};
        clock_gettime(CLOCK_MONOTONIC, &next);
        uint32_t colour = 0;
        int step = 0;
        while (motion != Motion::Still) {
            if (motion == Motion::Painting) {
                // colour keeps growing and is masked just for the call. The first frame gets
                // 0x030507, and since the step is not zero, successive repaints differ and really
                // change the picture.
                scene.paintBig((colour += 0x030507) & 0xffffff);
            } else {
                ++step;
                xcb_warp_pointer(scene.c, XCB_NONE, xcb_setup_roots_iterator(xcb_get_setup(scene.c)).data->root, 0, 0,
                                 0, 0, static_cast<int16_t>(100 + step % 1000), 500);
                xcb_flush(scene.c);
            }
            next.tv_nsec += 1'000'000'000 / 60;
            if (next.tv_nsec >= 1'000'000'000) {
                next.tv_nsec -= 1'000'000'000;
                ++next.tv_sec;
            }
            clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr); // the painter's own pace
        }
        pause();
        _exit(0);
    }
    ::close(ready[1]);
    char c = 0;
    // Blocks until the child's byte comes. The parent's write end is closed, so a child that dies
    // first ends the wait too.
    [[maybe_unused]] ssize_t r = ::read(ready[0], &c, 1);
    ::close(ready[0]);
    return child;
}

// Measures one case on a running server. The scene comes first, so that the content query and the
// first frames meet finished windows, and so that the fork happens before this case's service,
// queue and stream exist.
void run(const Server& server, int windows, Motion motion, bool wallpaper, double seconds) {
    const pid_t scene = startScene(server, windows, motion, wallpaper);
    X11CaptureService service(nullptr, QString::fromStdString(server.display));
    Result<ShareableContent> content = service.shareableContent(false, false);
    if (!content || content.value().displays.empty()) {
        std::fprintf(stderr, "no display\n");
        return;
    }
    StreamConfiguration config;
    config.width = 1920;
    config.height = 1080;
    config.minimumFrameInterval = MediaTime::make(1, 60);
    // Queue and output are declared ahead of the stream, which is given plain pointers to both.
    // Locals are destroyed in reverse order, so the stream goes first.
    SerialQueue queue("bench.output");
    CountingOutput output;
    auto stream = service.makeStream(ContentFilter(content.value().displays.front()), config, nullptr);
    auto* x11 = dynamic_cast<X11CaptureStream*>(stream.get());
    stream->addStreamOutput(&output, StreamOutputType::Screen, &queue);
    if (auto error = stream->startCapture()) {
        std::fprintf(stderr, "start failed: %s\n", qPrintable(error->message));
        return;
    }

    // Let the first frames and the damage set-up pass before measuring.
    timespec settle{0, 300'000'000};
    nanosleep(&settle, nullptr);
    const X11CaptureStream::Statistics before = x11->statistics();
    const double cpu0 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), server0 = processCpuSeconds(server.pid);
    const int64_t t0 = HostClock::nowNanoseconds();
    timespec span{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
    nanosleep(&span, nullptr);
    // Measured and not taken from the argument, because a sleep can run long or be cut short by a
    // signal. The rates and CPU shares divide by this value.
    const double elapsed = (HostClock::nowNanoseconds() - t0) / 1e9;
    const double cpu1 = cpuSeconds(CLOCK_PROCESS_CPUTIME_ID), server1 = processCpuSeconds(server.pid);
    const X11CaptureStream::Statistics after = x11->statistics();
    stream->stopCapture();
    kill(scene, SIGKILL);
    waitpid(scene, nullptr, 0);

    const int64_t complete = after.completeFrames - before.completeFrames;
    const int64_t idle = after.idleFrames - before.idleFrames;
    const int64_t dropped = after.droppedFrames - before.droppedFrames;
    // The time is averaged over complete frames alone: 480000000 ns over 240 of them give 2 ms. A
    // still screen may yield none, hence the test before the division.
    const double perFrameMs =
        complete ? (after.composeNanoseconds - before.composeNanoseconds) / 1e6 / complete : 0.0;
    // windows + 1 counts the big window. The CPU shares are relative to one core, so several busy
    // threads can pass 100 %. Dropped frames are a count for the span, and the pool size is the
    // one at its end.
    std::printf("%-9s %-14s %3d windows  complete %5.1f/s  idle %5.1f/s  dropped %3lld  compose+readback %5.2f ms  "
                "capture CPU %5.1f %%  X server CPU %5.1f %%  pool %d\n",
                wallpaper ? "wallpaper" : "colour", kMotionNames[static_cast<int>(motion)], windows + 1, complete / elapsed, idle / elapsed,
                static_cast<long long>(dropped), perFrameMs, 100 * (cpu1 - cpu0) / elapsed,
                100 * (server1 - server0) / elapsed, after.poolSegments);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char** argv) {
    const double seconds = argc > 1 ? std::atof(argv[1]) : 4.0;
    for (bool wallpaper : {false, true}) {
        for (int windows : {3, 20}) {
            for (Motion motion : {Motion::Still, Motion::Pointer, Motion::Painting}) {
                // A new server per case keeps the windows, wallpaper and CPU time of one case out
                // of the next.
                Server server = startXvfb();
                if (server.display.empty()) {
                    std::fprintf(stderr, "Xvfb did not start\n");
                    return 1;
                }
                run(server, windows, motion, wallpaper, seconds);
                kill(server.pid, SIGTERM);
                waitpid(server.pid, nullptr, 0);
            }
        }
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    // Linux gives ru_maxrss in KiB. It is the peak over all the cases, and the forked scenes and
    // the servers are not part of it.
    std::printf("peak RSS of this process: %.1f MB\n", usage.ru_maxrss / 1024.0);
    return 0;
}
