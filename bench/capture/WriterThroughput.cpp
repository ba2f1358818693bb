// lumora-bench-writer: offers the movie writer synthetic frames (and a stereo audio track) at a
// real-time pace, as the capture engine would, and prints key=value figures: how many frames
// were offered, how many the writer took, CPU and memory.
//   lumora-bench-writer --codec h264|hevc --size 1920x1080 --fps 60 --seconds 10 --out FILE
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QCoreApplication>
#include <QStringList>

#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <random>
#include <thread>

namespace {

// main paints one picture before the clock starts, then at each frame's due time offers the writer
// a view into it, followed by the audio due up to that frame's end. An input that isn't ready
// loses that frame or buffer for good, since a live source can't wait, so the written ratio shows
// whether the writer keeps up. Inputs are added before writing starts, and the session is opened
// before anything is appended. CPU is the difference between two readings of cpuSeconds, which
// covers every thread of this process; the second follows the writer's finish, so draining counts
// too.
double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
           usage.ru_stime.tv_usec / 1e6;
}

// A picture twice as wide as the frame; each frame is a window into it one step further
// along, so every frame differs (full motion) without copying pixels.
std::shared_ptr<std::vector<uint8_t>> makeScene(int width, int height) {
    // The cast comes first so that the whole product is computed as size_t; 1920x1080 needs 3840 *
    // 1080 * 4 = 16,588,800 bytes.
    auto scene = std::make_shared<std::vector<uint8_t>>(size_t(width) * 2 * height * 4);
    // A fixed seed gives the same picture on every run, which keeps runs comparable.
    std::mt19937 random(7);
    const int stride = width * 2 * 4;
    for (int by = 0; by < height; by += 40) {
        for (int bx = 0; bx < width * 2; bx += 60) {
            const uint32_t colour = random();
            // About one block in four gets a random green value per pixel, which is harder to
            // compress than the flat blocks around it.
            const bool textured = random() % 4 == 0;
            for (int y = by; y < std::min(height, by + 40); ++y) {
                for (int x = bx; x < std::min(width * 2, bx + 60); ++x) {
                    uint8_t* p = scene->data() + size_t(y) * stride + x * 4;
                    std::memcpy(p, &colour, 3);
                    if (textured)
                        p[1] = uint8_t(random());
                    p[3] = 255;
                }
            }
        }
    }
    return scene;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const auto value = [&](const char* name, const char* fallback) {
        // A name that is missing, or is the last argument with no value after it, yields the
        // fallback.
        const int i = args.indexOf(QString::fromLatin1(name));
        return i >= 0 && i + 1 < args.size() ? args[i + 1] : QString::fromLatin1(fallback);
    };
    const bool hevc = value("--codec", "h264") == QLatin1String("hevc");
    const QStringList size = value("--size", "1920x1080").split('x');
    // A missing or unreadable part becomes 0, so "1920" alone gives a height of 0 and is turned
    // down below.
    const int width = size.value(0).toInt();
    const int height = size.value(1).toInt();
    const int fps = value("--fps", "60").toInt();
    const double seconds = value("--seconds", "10").toDouble();
    const QString out = value("--out", "/tmp/lumora-bench-writer.mov");
    if (width <= 0 || height <= 0 || fps <= 0 || seconds <= 0) {
        std::fprintf(stderr, "lumora-bench-writer: bad arguments\n");
        return 2;
    }
    std::remove(out.toLocal8Bit().constData());

    VideoEncoderSettings video;
    video.codec = hevc ? VideoCodec::HEVC : VideoCodec::H264;
    video.width = width;
    video.height = height;
    // The factor is bits per pixel: 1920x1080 at 60 is 124,416,000 pixels a second, so about 13.7
    // Mbit/s for H.264 and 8.7 Mbit/s for HEVC.
    video.averageBitRate = double(width * height * fps) * (hevc ? 0.07 : 0.11);
    video.expectedSourceFrameRate = fps;
    video.maxKeyFrameInterval = 2 * fps;
    if (!hevc)
        video.profileLevel = kVideoProfileH264HighAutoLevel;
    AudioEncoderSettings audio;

    auto created = FfmpegMovieWriterFactory().create(out, MovieFileType::QuickTimeMovie);
    if (!created.ok()) {
        std::fprintf(stderr, "lumora-bench-writer: %s\n", qPrintable(created.error().message));
        return 1;
    }
    MovieWriter& writer = *created.value();
    auto videoIn = writer.makeVideoInput(video);
    auto audioIn = writer.makeAudioInput(audio);
    writer.addInput(videoIn);
    writer.addInput(audioIn);
    if (!writer.startWriting()) {
        std::fprintf(stderr, "lumora-bench-writer: %s\n", qPrintable(writer.error()->message));
        return 1;
    }

    // Built before the CPU and clock readings, so painting it is not charged to the writer.
    const auto scene = makeScene(width, height);
    const int sceneStride = width * 2 * 4;
    // 480 stereo frames are 10 ms at 48 kHz; one payload serves every audio buffer.
    const std::vector<float> sound(480 * 2, 0.01f);
    const auto soundPayload = MediaPayload::copyOf(sound.data(), sound.size() * sizeof(float));
    const MediaTime origin = MediaTime::fromNanoseconds(1'000'000'000'000);
    writer.startSession(origin);

    const double cpuBefore = cpuSeconds();
    const auto t0 = std::chrono::steady_clock::now();
    const int totalFrames = int(std::lround(seconds * fps));
    int accepted = 0;
    int audioBuffers = 0;
    for (int i = 0; i < totalFrames; ++i) {
        // Due times count from t0, not from the previous frame, so one late frame doesn't delay
        // the rest: at 60 fps frame 90 is due at 1.5 s. When the loop is behind, this returns at
        // once and it catches up.
        std::this_thread::sleep_until(t0 + std::chrono::microseconds(int64_t(i * 1e6 / fps)));
        const MediaTime pts = origin + MediaTime::make(i, fps);
        // Eight pixels a frame, wrapping before a full width so the window stays inside the
        // double-width picture; at 1920 it repeats after 240 frames.
        const int shift = (i * 8) % width;
        // The plane ends with the visible part of its last row. A full stride there would run past
        // the end of the scene whenever shift is above 0.
        std::vector<MediaPayload::Plane> planes{
            {scene->data() + shift * 4, size_t(sceneStride) * (height - 1) + size_t(width) * 4}};
        auto frame = std::make_shared<const SampleBuffer>(
            VideoFormat{kPixelFormatBGRA, width, height, sceneStride},
            std::vector<SampleTimingInfo>{{MediaTime::make(1, fps), pts, MediaTime::invalid()}},
            std::make_shared<const MediaPayload>(std::move(planes), scene), 1);
        if (videoIn->isReadyForMoreMediaData() && videoIn->append(frame))
            ++accepted;
        // 10 ms audio buffers up to this frame's time.
        while (audioBuffers * 0.01 < double(i + 1) / fps) {
            // Stamped by sample count, so no rounding builds up. At 60 fps the first three frames
            // bring 2, 2 and 1 buffers, 50 ms of sound for 50 ms of picture.
            const MediaTime apts = origin + MediaTime::make(audioBuffers * 480, 48000);
            auto buffer = std::make_shared<const SampleBuffer>(
                AudioFormat{kAudioFormatLinearPCM, kAudioFormatFlagIsFloat, 48000, 2, 32},
                std::vector<SampleTimingInfo>{{MediaTime::make(1, 48000), apts, MediaTime::invalid()}},
                soundPayload, 480);
            if (audioIn->isReadyForMoreMediaData())
                audioIn->append(buffer);
            // Counted even when the buffer was dropped: later buffers keep their true times, and
            // the loop can end while the input isn't ready.
            ++audioBuffers;
        }
    }
    const auto offered = std::chrono::steady_clock::now();
    writer.endSession(origin + MediaTime::make(totalFrames, fps));
    videoIn->markAsFinished();
    audioIn->markAsFinished();
    std::atomic<bool> done{false};
    writer.finishWriting([&] {
        done = true;
        done.notify_all();
    });
    // Returns at once if the callback has already run. The callback refers to locals of main, so
    // main must not go on to return before it.
    done.wait(false);
    const auto finished = std::chrono::steady_clock::now();
    const double cpu = cpuSeconds() - cpuBefore;
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);

    std::printf("codec=%s\nsize=%dx%d\nfps=%d\n", hevc ? "hevc" : "h264", width, height, fps);
    std::printf("status=%s\n", writer.status() == WriterStatus::Completed ? "completed" : "failed");
    std::printf("frames_offered=%d\nframes_written=%d\n", totalFrames, accepted);
    std::printf("written_ratio=%.4f\n", double(accepted) / totalFrames);
    // Divided by the requested length, not the measured one: 600 frames accepted over 10 s give
    // 60.
    std::printf("effective_fps=%.2f\n", accepted / seconds);
    std::printf("finish_ms=%.1f\n", std::chrono::duration<double, std::milli>(finished - offered).count());
    std::printf("cpu_seconds=%.3f\ncpu_per_second=%.3f\n", cpu, cpu / seconds);
    std::printf("peak_rss_mb=%.1f\n", usage.ru_maxrss / 1024.0);
    return writer.status() == WriterStatus::Completed ? 0 : 1;
}
