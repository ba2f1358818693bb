// lumora-shots-review <outdir>: screenshots of the review window: fresh, trimming, exporting
// at 42 %, exported. Makes its own short recording with the ffmpeg command line.

#include "platform/export/FFmpegMovieExporter.h"
#include "platform/playback/PlaybackEngine.h"
#include "ui/Palette.h"
#include "ui/PillButton.h"
#include "windows/review/PlayerView.h"
#include "windows/review/ReviewWindow.h"
#include "windows/review/TrimTrack.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QTemporaryDir>

#include <atomic>
#include <cstdio>

namespace {

// Together with the next two types, this stands in for the desktop, so a run opens no file
// manager, leaves the clipboard alone and deletes nothing. The Done callbacks are dropped without
// being called.
struct QuietRevealer final : FileRevealer {
    void reveal(const QString&, Done) override {}
    void openFolder(const QString&, Done) override {}
};
struct QuietClipboard final : FileClipboard {
    void copyFile(const QString&) override {}
};
// Returning false reports that the file was not moved, which is true here: it stays where it is.
struct KeepingTrash final : FileTrash {
    bool moveToTrash(const QString&) override { return false; }
};

// An export that stays at the progress it is given, for the "exporting" picture.
class HeldSession final : public ExportSession {
public:
    explicit HeldSession(float progress) : m_progress(progress) {}
    // The completion is never called, so an export made with this session stays in progress until
    // its owner drops it.
    void start(Completion) override {}
    float progress() const override { return m_progress; }
    void cancel() override {}

private:
    float m_progress;
};

class HeldExporter final : public MovieExporter {
public:
    std::unique_ptr<ExportSession> makeSession(const ExportRequest&) override { return std::make_unique<HeldSession>(0.42f); }
};

// Runs the event loop until the condition holds, or returns false after ms milliseconds. The
// condition is tested before the deadline, so one that already holds returns true at once without
// handling any events.
bool waitUntil(const std::function<bool()>& condition, int ms = 20000) {
    QDeadlineTimer deadline(ms);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// Lets pending paints and timers run for a moment.
void settle(int ms = 400) {
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

// Settles first so that pending layout and paint work reaches the picture. The file format follows
// from the suffix of the path.
bool shoot(QWidget& window, const QString& path) {
    settle();
    bool saved = window.grab().save(path);
    std::printf("%s %s\n", saved ? "wrote" : "could not write", qPrintable(path));
    return saved;
}

ReviewServices services(std::shared_ptr<MovieExporter> exporter) {
    // The audio factory returns a null output, so no sound device is opened.
    return ReviewServices{DesktopServices{std::make_shared<QuietClipboard>(), std::make_shared<QuietRevealer>(),
                                          std::make_shared<KeepingTrash>()},
                          std::move(exporter), [] { return std::unique_ptr<AudioOutput>(); }, false};
}

std::unique_ptr<ReviewWindow> open(const QString& path, std::shared_ptr<MovieExporter> exporter) {
    auto window = std::make_unique<ReviewWindow>(path, services(std::move(exporter)));
    window->show();
    // The seek has to wait until the recording's info and a first frame are there.
    waitUntil([&] { return window->isInfoLoaded() && !window->player()->currentFrame().isNull(); });
    window->player()->seek(2.0);
    // Frames at 30 fps lie about 33 ms apart, so a tolerance of 1 ms accepts the frame at 2.0 s
    // and neither neighbour.
    waitUntil([&] { return std::abs(window->player()->frameTime() - 2.0) < 1e-3; });
    return window;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    applyDarkAppearance();
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <outdir>\n", argv[0]);
        return 2;
    }
    QDir out(QString::fromLocal8Bit(argv[1]));
    out.mkpath(".");
    QTemporaryDir work;
    QString recording = work.filePath("Lumora 2026-03-14 at 09.41.27.mov");
    int code = QProcess::execute("ffmpeg", {"-v", "error", "-y", "-f", "lavfi", "-i",
                                            "testsrc2=size=1280x720:rate=30:duration=6", "-f", "lavfi", "-i",
                                            "sine=frequency=440:duration=6", "-map", "0:v", "-map", "1:a", "-c:v",
                                            "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac",
                                            "-ac", "1", recording});
    if (code != 0) {
        std::fprintf(stderr, "ffmpeg could not make the recording\n");
        return 1;
    }
    bool ok = true;
    {
        auto window = open(recording, std::make_shared<HeldExporter>());
        ok &= shoot(*window, out.filePath("review-fresh.png"));

        window->trimTapped();
        TrimTrack* track = window->playerView()->trimTrack();
        track->setRange(MediaTime::fromSeconds(1.0, 600), MediaTime::fromSeconds(4.5, 600));
        window->player()->seek(1.0);
        waitUntil([&] { return std::abs(window->player()->frameTime() - 1.0) < 1e-3; });
        settle(3000); // the time line's pictures
        ok &= shoot(*window, out.filePath("review-trimming.png"));
        window->playerView()->confirmTrimming();

        window->exportTapped();
        waitUntil([&] { return window->exportButton()->title() == "Exporting 42%"; });
        ok &= shoot(*window, out.filePath("review-exporting.png"));
        window->close();
    }
    {
        auto window = open(recording, std::make_shared<FFmpegMovieExporter>());
        window->copyTapped();
        // The narrowest the window gets: the texts move above the buttons, nothing is cut off.
        window->resize(window->minimumSize());
        ok &= shoot(*window, out.filePath("review-minimum-size.png"));
        window->resize(860, 600);
        window->exportTapped();
        waitUntil([&] { return !window->isExporting(); }, 60000);
        ok &= shoot(*window, out.filePath("review-exported.png"));
        window->close();
    }
    {
        // A take that skipped frames and lost some of the voice: the line says so, whole, at
        // the default size and the least one.
        auto window = open(recording, std::make_shared<HeldExporter>());
        window->showDrops(DropCounts{.capture = {.video = 12}, .writer = {.video = 519, .microphone = 67}});
        ok &= shoot(*window, out.filePath("review-drops.png"));
        window->resize(window->minimumSize());
        window->copyTapped();
        ok &= shoot(*window, out.filePath("review-drops-minimum-size.png"));
        window->close();
    }
    return ok ? 0 : 1;
}
