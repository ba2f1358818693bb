// The recorder on the real X11, PulseAudio and FFmpeg backends, inside a headless session.
#include "WaitFor.h"

#include "MovieProbe.h"

#include "capture/Recorder.h"
#include "platform/audio/PulseAudioSourceFactory.h"
#include "platform/base/OwnPlaybackSilence.h"
#include "platform/capture/X11CaptureService.h"
#include "platform/media/HostClock.h"
#include "platform/playback/PulseAudioOutput.h"
#include "platform/writer/FfmpegMovieWriterFactory.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>

namespace {

// What the application builds for an X11 session; recording system audio silences `ownPlayback`.
Recorder::Services desktopServices(std::shared_ptr<OwnPlaybackSilence> ownPlayback = nullptr) {
    return Recorder::Services{
        std::make_shared<X11CaptureService>(
            std::make_shared<PulseAudioSourceFactory>(std::nullopt, std::move(ownPlayback))),
        std::make_shared<FfmpegMovieWriterFactory>(), std::make_shared<SystemRecorderClock>()};
}

QJsonObject probe(const QString& file, const QStringList& extra = {}) {
    QProcess ffprobe;
    ffprobe.start("ffprobe", QStringList{"-v", "error", "-of", "json"} + extra + QStringList{file});
    if (!ffprobe.waitForFinished(30000) || ffprobe.exitCode() != 0)
        return {};
    return QJsonDocument::fromJson(ffprobe.readAllStandardOutput()).object();
}

// Lets wall-clock time pass while the event loop runs: the recording's content is time itself.
void recordFor(double seconds) {
    QDeadlineTimer until(static_cast<qint64>(seconds * 1000));
    waitFor([&] { return until.hasExpired(); }, std::chrono::milliseconds(static_cast<qint64>(seconds * 1000) + 1000));
}

struct PrivateDisplay {
    pid_t pid = -1;
    QString name;
};

// A 640x480 Xvfb of the test's own. Servers starting at the same moment can race for a display
// number, and a server that lost may still have reported it; so the display only counts once it
// is ours: our process alive and a 640-wide screen answering there.
PrivateDisplay startPrivateDisplay() {
    for (int attempt = 0; attempt < 3; ++attempt) {
        int fds[2];
        if (pipe(fds) != 0)
            return {};
        // Everything the child needs is made before the fork: a child of a threaded process may
        // only make async-signal-safe calls until it execs.
        const std::string fd = std::to_string(fds[1]);
        const pid_t pid = fork();
        if (pid == 0) {
            close(fds[0]);
            const int devnull = open("/dev/null", O_WRONLY);
            dup2(devnull, 2);
            // -noreset: the probe's connection closing must not reset the server under the recorder.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "640x480x24", "+extension", "Composite",
                   "-nolisten", "tcp", "-noreset", static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char number[16] = {};
        const ssize_t n = pid > 0 ? read(fds[0], number, sizeof number - 1) : -1;
        close(fds[0]);
        if (pid < 0)
            return {};
        const QString name = QStringLiteral(":") + QString::fromLatin1(number).trimmed();
        X11CaptureService probeService(nullptr, name);
        const bool ours = n > 0 && waitFor([&] {
            if (waitpid(pid, nullptr, WNOHANG) != 0)
                return true; // it ended: not ours, stop waiting
            Result<ShareableContent> content = probeService.shareableContent(false, false);
            return content && !content->displays.empty() && content->displays.front().frame.width() == 640;
        }, std::chrono::seconds(5)) && waitpid(pid, nullptr, WNOHANG) == 0;
        if (ours)
            return {pid, name};
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
    }
    return {};
}

// One stereo frame after another of a sine at `frequency`, from the frame `next`.
void fillTone(float* out, int64_t frames, double frequency, float amplitude, int64_t& next) {
    for (int64_t i = 0; i < frames; ++i, ++next) {
        const float v =
            amplitude * float(std::sin(2 * std::numbers::pi * frequency * double(next) / 48000.0));
        out[2 * i] = out[2 * i + 1] = v;
    }
}

// The level of one frequency in each tenth of a second of the samples, in dBFS of a sine's
// peak. Hann-windowed, so that a loud tone nearby does not spill into it; short blocks, so that
// a brief trace shows and a glitch elsewhere does not hide a tone. The blocks start once the
// sound does: a block across the track's silent start and the sudden sound after it would
// spread that onset over every frequency.
std::vector<double> toneLevels(const std::vector<float>& samples, double frequency) {
    constexpr size_t kBlock = 4800;
    constexpr size_t kPastOnset = 240; // 5 ms
    size_t onset = 0;
    while (onset < samples.size() && std::abs(samples[onset]) < 0.01f)
        ++onset;
    std::vector<double> levels;
    for (size_t from = onset + kPastOnset; from + kBlock <= samples.size(); from += kBlock) {
        double re = 0, im = 0, window = 0;
        for (size_t i = 0; i < kBlock; ++i) {
            const double w = 0.5 - 0.5 * std::cos(2 * std::numbers::pi * double(i) / double(kBlock - 1));
            const double phase = 2 * std::numbers::pi * frequency * double(i) / 48000.0;
            re += w * samples[from + i] * std::cos(phase);
            im -= w * samples[from + i] * std::sin(phase);
            window += w;
        }
        levels.push_back(20 * std::log10(std::max(2 * std::hypot(re, im) / window, 1e-12)));
    }
    return levels;
}

// The loudest the tone stands out in any block: its level where it rises above the sound around
// it (the same block 60 Hz either side) by more than 6 dB, else the floor of -240 dBFS. A click
// in the recording raises every frequency alike and is no trace of a tone.
double loudestTone(const std::vector<float>& samples, double frequency) {
    const std::vector<double> at = toneLevels(samples, frequency);
    const std::vector<double> below = toneLevels(samples, frequency - 60);
    const std::vector<double> above = toneLevels(samples, frequency + 60);
    double loudest = -240.0;
    for (size_t i = 0; i < at.size(); ++i)
        if (at[i] > std::max(below[i], above[i]) + 6.0)
            loudest = std::max(loudest, at[i]);
    return loudest;
}

double loudest(const std::vector<double>& levels) {
    return levels.empty() ? -240.0 : *std::max_element(levels.begin(), levels.end());
}

int sinkInputCount() {
    QProcess pactl;
    pactl.start("pactl", {"list", "short", "sink-inputs"});
    if (!pactl.waitForFinished(5000))
        return -1;
    return int(pactl.readAllStandardOutput().count('\n'));
}

// What capture handed the recorder: the stamps of the complete frames, in the order the
// recorder's queue saw them. Wraps the real service, so the recorder gets the same samples.
class DeliveryLog final {
public:
    void frame(int64_t ptsNs) {
        std::lock_guard lock(m_mutex);
        m_frames.push_back(ptsNs);
    }
    std::vector<int64_t> frames() const {
        std::lock_guard lock(m_mutex);
        return m_frames;
    }

private:
    mutable std::mutex m_mutex;
    std::vector<int64_t> m_frames;
};

class LoggedOutput final : public StreamOutput {
public:
    LoggedOutput(StreamOutput* recorder, DeliveryLog& log)
        : m_recorder(recorder)
        , m_log(log) {}
    void streamDidOutputSampleBuffer(CaptureStream& stream, const SampleBufferRef& sample,
                                     StreamOutputType type) override {
        if (type == StreamOutputType::Screen && sample && sample->isValid() &&
            Recorder::isCompleteFrame(*sample))
            m_log.frame(sample->presentationTimeStamp().nanoseconds());
        m_recorder->streamDidOutputSampleBuffer(stream, sample, type);
    }

private:
    StreamOutput* m_recorder;
    DeliveryLog& m_log;
};

class LoggedStream final : public CaptureStream {
public:
    LoggedStream(std::unique_ptr<CaptureStream> stream, DeliveryLog& log)
        : m_stream(std::move(stream))
        , m_log(log) {}
    std::optional<Error> addStreamOutput(StreamOutput* output, StreamOutputType type,
                                         SerialQueue* queue) override {
        m_outputs.push_back(std::make_unique<LoggedOutput>(output, m_log));
        return m_stream->addStreamOutput(m_outputs.back().get(), type, queue);
    }
    std::optional<Error> startCapture() override { return m_stream->startCapture(); }
    std::optional<Error> stopCapture() override { return m_stream->stopCapture(); }
    TrackDrops droppedSamples() const override { return m_stream->droppedSamples(); }

private:
    std::unique_ptr<CaptureStream> m_stream; // declared first: stopped before the outputs go
    DeliveryLog& m_log;
    std::vector<std::unique_ptr<LoggedOutput>> m_outputs;
};

class LoggedCaptureService final : public CaptureService {
public:
    LoggedCaptureService(std::shared_ptr<CaptureService> service, DeliveryLog& log)
        : m_service(std::move(service))
        , m_log(log) {}
    Result<ShareableContent> shareableContent(bool excludingDesktopWindows,
                                              bool onScreenWindowsOnly) override {
        return m_service->shareableContent(excludingDesktopWindows, onScreenWindowsOnly);
    }
    std::unique_ptr<CaptureStream> makeStream(const ContentFilter& filter, const StreamConfiguration& config,
                                              StreamDelegate* delegate) override {
        std::unique_ptr<CaptureStream> stream = m_service->makeStream(filter, config, delegate);
        if (!stream)
            return stream;
        return std::make_unique<LoggedStream>(std::move(stream), m_log);
    }

private:
    std::shared_ptr<CaptureService> m_service;
    DeliveryLog& m_log;
};

// Where a pause or resume fell among the frames: the recorder took its step on its queue after
// the call and before a block queued right behind it. Frames the queue saw in between may come
// before or after the step.
struct QueueMark {
    int64_t calledNs = 0;
    size_t framesAtCall = 0;
    int64_t seenNs = 0;      // by the block behind the call
    size_t framesBefore = 0; // by the block behind the call
};

QueueMark markAfter(Recorder& recorder, const DeliveryLog& log, const std::function<void()>& call) {
    QueueMark mark;
    mark.framesAtCall = log.frames().size();
    mark.calledNs = HostClock::nowNanoseconds();
    call();
    recorder.syncOnWriterQueue([&] {
        mark.seenNs = HostClock::nowNanoseconds();
        mark.framesBefore = log.frames().size();
    });
    return mark;
}

class RecorderOnTheDesktop : public ::testing::Test {
protected:
    void TearDown() override {
        if (m_animation.state() != QProcess::NotRunning) {
            m_animation.kill();
            m_animation.waitForFinished();
        }
    }

    // Another application that changes every frame, so every tick has a complete frame.
    void startAnimation() {
        m_animation.start(QStringLiteral(LUMORA_TEST_ANIMATION), {"--mode", "full", "--geometry", "800x450+200+150"});
        ASSERT_TRUE(m_animation.waitForStarted());
        X11CaptureService probeService(nullptr);
        const pid_t pid = static_cast<pid_t>(m_animation.processId());
        ASSERT_TRUE(waitFor([&] {
            Result<ShareableContent> content = probeService.shareableContent(false, false);
            if (!content)
                return false;
            for (const CaptureWindow& w : content->windows)
                if (w.owningProcessID == pid && w.onScreen)
                    return true;
            return false;
        }));
    }

    QTemporaryDir m_dir;
    QProcess m_animation;
};

TEST_F(RecorderOnTheDesktop, APausedRecordingIsOneContinuousFileWithBothAudioTracks) {
    startAnimation();
    QProcess::execute("pactl", {"load-module", "module-sine", "sink=speakers", "frequency=660"});

    X11CaptureService::prepareEarly();
    DeliveryLog delivered;
    Recorder::Services services = desktopServices();
    services.capture = std::make_shared<LoggedCaptureService>(services.capture, delivered);
    Recorder recorder(services);
    std::vector<float> levels;
    recorder.onMicLevel = [&](float level) { levels.push_back(level); };
    RecordingOptions options;
    options.micOn = true;
    options.systemAudio = true;
    options.quality = 1;
    const QString file = m_dir.filePath("take.mov");
    const int64_t startCalledNs = HostClock::nowNanoseconds();
    ASSERT_EQ(recorder.startAndWait(options, file), std::nullopt);
    const int64_t startedNs = HostClock::nowNanoseconds();
    recordFor(3.0);
    const MediaTime fileStart = recorder.startTiming().firstFramePTS;
    const QueueMark paused = markAfter(recorder, delivered, [&] { recorder.pause(); });
    recordFor(1.5);
    const QueueMark resumed = markAfter(recorder, delivered, [&] { recorder.resume(); });
    int64_t cutNs = 0;
    recorder.syncOnWriterQueue([&] { cutNs = recorder.offsetOnQueue().nanoseconds(); });
    recordFor(2.0);
    const QueueMark stopping = markAfter(recorder, delivered, [] {});
    const int64_t shownFromNs = HostClock::nowNanoseconds();
    const double shown = recorder.elapsed();
    const int64_t shownByNs = HostClock::nowNanoseconds();
    ASSERT_EQ(recorder.stopAndWait(), file);
    const DropCounts drops = recorder.lastDrops();

    // The session's microphone is a sine at -20 dBFS: (20 log10 0.1 + 50) / 50 = 0.6.
    ASSERT_FALSE(levels.empty());
    for (float level : levels)
        EXPECT_NEAR(level, 0.6f, 0.05f);

    const QJsonObject info = probe(file, {"-show_streams", "-show_format"});
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 3);
    std::map<QString, int> codecs;
    double videoDuration = 0;
    std::vector<double> audioDurations;
    std::vector<int> channels;
    for (const QJsonValue& v : streams) {
        const QJsonObject s = v.toObject();
        ++codecs[s["codec_name"].toString()];
        if (s["codec_type"] == "video") {
            EXPECT_EQ(s["width"].toInt(), 1920);
            EXPECT_EQ(s["height"].toInt(), 1080);
            EXPECT_EQ(s["profile"].toString(), "High");
            videoDuration = s["duration"].toString().toDouble();
        } else {
            EXPECT_EQ(s["sample_rate"].toString(), "48000");
            channels.push_back(s["channels"].toInt());
            audioDurations.push_back(s["duration"].toString().toDouble());
        }
    }
    EXPECT_EQ(codecs["h264"], 1);
    EXPECT_EQ(codecs["aac"], 2);
    std::sort(channels.begin(), channels.end());
    EXPECT_EQ(channels, (std::vector<int>{1, 2}));

    // The time shown leaves the pause out: each of its moments lies between the test's call and
    // the call's return (a loaded machine stretches the waits, not this). The file is as long as
    // the time shown.
    const double shownAtLeast = double((paused.calledNs - startedNs) + (shownFromNs - resumed.seenNs)) / 1e9;
    const double shownAtMost = double((paused.seenNs - startCalledNs) + (shownByNs - resumed.calledNs)) / 1e9;
    EXPECT_GE(shown, shownAtLeast - 0.01);
    EXPECT_LE(shown, shownAtMost + 0.01);
    const double duration = info["format"].toObject()["duration"].toString().toDouble();
    EXPECT_NEAR(duration, shown, 0.15);
    // Audio and video end together: within one AAC frame (21 ms) plus one video frame (17 ms).
    for (double a : audioDurations)
        EXPECT_NEAR(a, videoDuration, 0.04);

    // The pause is cut out exactly: the recorder took its pause and resume steps between each
    // call and the mark queued behind it, so the cut lies within these bounds however late the
    // queue ran.
    EXPECT_GE(cutNs, resumed.calledNs - paused.seenNs);
    EXPECT_LE(cutNs, resumed.seenNs - paused.calledNs);

    // Where each frame capture delivered belongs in the file: before the pause as stamped, after
    // it moved back by the cut. A busy machine leaves gaps in what capture delivers, and the
    // file may show them; a frame the recorder lost or misplaced is Lumora's. Frames seen while
    // paused stay out on purpose. Those seen around a pause or resume step, stamped before the
    // resume but seen after it, or seen once the stop began, may be in the file or not. Frames
    // from before the start are not recorded, but the newest may open the file, stamped at 0.
    const std::vector<int64_t> frames = delivered.frames();
    ASSERT_TRUE(fileStart.isValid());
    ASSERT_GT(paused.framesAtCall, 0u);
    ASSERT_GT(stopping.framesAtCall, resumed.framesBefore);
    const int64_t sessionStart = fileStart.nanoseconds();
    std::vector<int64_t> expected, allowed{0};
    for (size_t i = 0; i < frames.size(); ++i) {
        const int64_t beforeCut = frames[i] - sessionStart;
        const int64_t afterCut = beforeCut - cutNs;
        if (beforeCut < 0)
            continue;
        if (i < paused.framesAtCall)
            expected.push_back(beforeCut);
        else if (i < paused.framesBefore)
            allowed.push_back(beforeCut);
        else if (i < resumed.framesAtCall)
            continue;
        else if (i >= resumed.framesBefore && i < stopping.framesAtCall && frames[i] > resumed.seenNs)
            expected.push_back(afterCut);
        else
            allowed.push_back(afterCut);
    }
    std::vector<int64_t> written;
    const QJsonArray packets =
        probe(file, {"-select_streams", "v:0", "-show_entries", "packet=pts_time"})["packets"].toArray();
    for (const QJsonValue& p : packets)
        written.push_back(std::llround(p.toObject()["pts_time"].toString().toDouble() * 1e9));
    std::sort(written.begin(), written.end());
    ASSERT_GT(written.size(), 100u); // well above a slideshow even on a loaded machine

    constexpr int64_t kSameFrameNs = 2'000'000; // the file's rounding; frames are 16 ms apart
    const auto near = [](const std::vector<int64_t>& sorted, int64_t t) {
        const auto at = std::lower_bound(sorted.begin(), sorted.end(), t - kSameFrameNs);
        return at != sorted.end() && *at <= t + kSameFrameNs;
    };
    std::vector<int64_t> candidates = expected;
    candidates.insert(candidates.end(), allowed.begin(), allowed.end());
    std::sort(candidates.begin(), candidates.end());
    int misplaced = 0;
    for (int64_t t : written)
        if (!near(candidates, t) && ++misplaced <= 3)
            ADD_FAILURE() << "the file has a frame at " << double(t) / 1e9
                          << " s that capture did not deliver there";
    EXPECT_EQ(misplaced, 0);
    int64_t missing = 0, largestFileGap = 0, largestDeliveryGap = 0;
    for (int64_t t : expected)
        if (!near(written, t) && ++missing <= 3)
            std::printf("missing: the frame capture delivered for %.3f s\n", double(t) / 1e9);
    for (size_t i = 1; i < written.size(); ++i)
        largestFileGap = std::max(largestFileGap, written[i] - written[i - 1]);
    for (size_t i = 1; i < expected.size(); ++i)
        largestDeliveryGap = std::max(largestDeliveryGap, expected[i] - expected[i - 1]);
    // What the writer could not take in time is counted; anything else missing was lost silently.
    EXPECT_LE(missing, drops.writer.video) << "frames delivered outside the pause are missing from the file";
    std::printf("[figures] %zu frames delivered, %zu written, %lld missing, drops: writer %lld capture %lld; "
                "largest gap: file %.3f s, delivery %.3f s\n",
                frames.size(), written.size(), static_cast<long long>(missing),
                static_cast<long long>(drops.writer.video), static_cast<long long>(drops.capture.video),
                double(largestFileGap) / 1e9, double(largestDeliveryGap) / 1e9);
    std::printf("[figures] cut %.3f s, pause seen %zu, resume seen %zu, stop seen %zu; file %.3f..%.3f s\n",
                double(cutNs) / 1e9, paused.framesBefore, resumed.framesBefore, stopping.framesBefore,
                double(written.front()) / 1e9, double(written.back()) / 1e9);
}

TEST_F(RecorderOnTheDesktop, LumorasOwnPlaybackStaysOutOfTheSystemAudioTrack) {
    startAnimation();
    constexpr double kOwnTone = 1000, kOtherTone = 660;
    auto silence = std::make_shared<OwnPlaybackSilence>();
    const int streamsBefore = sinkInputCount();
    // Lumora's playback, through the output the review window plays on.
    PulseAudioOutput playback(silence);
    int64_t ownFrame = 0;
    ASSERT_TRUE(playback.start([&](float* out, int64_t frames) {
        fillTone(out, frames, kOwnTone, 0.3f, ownFrame);
        return frames;
    }));
    playback.resume();
    // Another application on the same sink: twenty seconds of its tone, handed over at once.
    QProcess other;
    other.start("pacat",
                {"--playback", "--format=float32le", "--rate=48000", "--channels=2", "--latency-msec=50"});
    ASSERT_TRUE(other.waitForStarted());
    std::vector<float> tone(size_t(48000) * 20 * 2);
    int64_t otherFrame = 0;
    fillTone(tone.data(), int64_t(tone.size() / 2), kOtherTone, 0.1f, otherFrame);
    other.write(reinterpret_cast<const char*>(tone.data()), qint64(tone.size() * sizeof(float)));
    ASSERT_TRUE(waitFor([&] { return sinkInputCount() == streamsBefore + 2; })) << "both tones play";

    struct Take {
        const char* what;
        std::shared_ptr<OwnPlaybackSilence> ownPlayback;
        bool ownToneRecorded;
    };
    // The first take is wired without the silence: it shows the tone would be recorded.
    for (const Take& take : {Take{"recorder not told about the playback", nullptr, true},
                             Take{"recorder silencing the playback", silence, false}}) {
        SCOPED_TRACE(take.what);
        Recorder recorder(desktopServices(take.ownPlayback));
        RecordingOptions options;
        options.systemAudio = true;
        options.quality = 0;
        const QString file = m_dir.filePath(QStringLiteral("%1.mov").arg(take.what));
        ASSERT_EQ(recorder.startAndWait(options, file), std::nullopt);
        ASSERT_TRUE(waitFor([&] { return recorder.elapsed() >= 2.0; }));
        EXPECT_EQ(silence->active(), !take.ownToneRecorded);
        ASSERT_EQ(recorder.stopAndWait(), file);
        EXPECT_FALSE(silence->active()) << "the playback sounds again after the take";

        const std::optional<ProbedMovie> movie = probeMovie(file);
        ASSERT_TRUE(movie);
        int audioIndex = -1;
        for (size_t i = 0; i < movie->streams.size(); ++i)
            if (movie->streams[i].mediaType == "audio")
                audioIndex = int(i);
        ASSERT_GE(audioIndex, 0) << "a system-audio track";
        const std::vector<float> samples = decodeAudio(file, audioIndex);
        ASSERT_GT(samples.size(), size_t(48000) * 3 / 2) << "the take's system audio";
        // The tones play at -10.5 (ours) and -20 dBFS (the other application's).
        const double own = loudestTone(samples, kOwnTone);
        EXPECT_GT(loudest(toneLevels(samples, kOtherTone)), -26.0)
            << "another application's sound is recorded";
        if (take.ownToneRecorded)
            EXPECT_GT(own, -20.0);
        else
            EXPECT_LT(own, -60.0) << "Lumora's own playback left a trace";
    }
    other.kill();
    other.waitForFinished();
}

// Prepared while a countdown shows a still screen, started at its end: the file holds the time
// after the end only, in every track, and begins with a picture without waiting for a change.
TEST_F(RecorderOnTheDesktop, APreparedTakeHoldsNothingFromBeforeItsStart) {
    Recorder recorder(desktopServices());
    RecordingOptions options;
    options.micOn = true;
    options.systemAudio = true;
    const QString file = m_dir.filePath("prepared.mov");
    ASSERT_TRUE(recorder.prepareAndWait(options, file).isReady());
    constexpr double kCountdown = 1.0;
    recordFor(kCountdown);
    ASSERT_EQ(recorder.startAndWait(), std::nullopt);
    recordFor(1.0);
    const MediaTime stopAsked = HostClock::now();
    ASSERT_EQ(recorder.stopAndWait(), file);

    const StartTiming t = recorder.startTiming();
    const MediaTime order[] = {t.prepareRequested, t.writerStarted, t.captureStarted,
                               t.startRequested,   t.firstFramePTS, t.firstFrameAccepted};
    for (size_t i = 1; i < std::size(order); ++i) {
        ASSERT_TRUE(order[i].isValid()) << i;
        EXPECT_LE(compare(order[i - 1], order[i]), 0)
            << "moment " << i << " comes before the one ahead of it";
    }
    const QJsonObject info = probe(file, {"-show_streams", "-show_format"});
    const QJsonArray streams = info["streams"].toArray();
    ASSERT_EQ(streams.size(), 3) << "video, microphone, system audio";
    for (const QJsonValue& stream : streams)
        EXPECT_GE(stream["start_time"].toString().toDouble(), 0.0)
            << stream["codec_type"].toString().toStdString();
    // Holding the countdown would add a whole second; the margin is for the stop's own latency.
    const double recorded = (stopAsked - t.startRequested).seconds();
    EXPECT_LT(info["format"]["duration"].toString().toDouble(), recorded + kCountdown / 2);
}

TEST_F(RecorderOnTheDesktop, StopRightAfterStartAndTwiceLeavesNothingBehind) {
    Recorder recorder(desktopServices());
    const QString file = m_dir.filePath("short.mov");
    RecordingOptions options;
    ASSERT_EQ(recorder.startAndWait(options, file), std::nullopt);
    const std::optional<QString> first = recorder.stopAndWait();
    EXPECT_EQ(recorder.stopAndWait(), std::nullopt);
    if (!first)
        EXPECT_FALSE(QFile::exists(file)) << "nothing recorded, nothing left";
    else
        EXPECT_FALSE(probe(*first, {"-show_streams"})["streams"].toArray().isEmpty());
}

TEST_F(RecorderOnTheDesktop, AnUnwritableFolderFailsToStartWithAClearMessage) {
    Recorder recorder(desktopServices());
    const std::optional<Error> error =
        recorder.startAndWait(RecordingOptions{}, "/nonexistent-folder/take.mov");
    ASSERT_TRUE(error.has_value());
    EXPECT_FALSE(error->message.isEmpty());
    EXPECT_EQ(recorder.state(), Recorder::State::idle);
}

TEST_F(RecorderOnTheDesktop, AnXServerThatDiesMidRecordingIsReportedAndTheTakeIsKept) {
    // A display of its own, so killing it leaves the test's own connection alone.
    const PrivateDisplay server = startPrivateDisplay();
    ASSERT_GT(server.pid, 0) << "no private X server came up";

    Recorder::Services services;
    services.capture = std::make_shared<X11CaptureService>(nullptr, server.name);
    services.writers = std::make_shared<FfmpegMovieWriterFactory>();
    Recorder recorder(services);
    std::optional<Error> reported;
    recorder.onUnexpectedStop = [&](const Error& e) { reported = e; };
    const QString file = m_dir.filePath("cut-short.mov");
    const std::optional<Error> startError = recorder.startAndWait(RecordingOptions{}, file);
    ASSERT_FALSE(startError.has_value()) << startError->message.toStdString();
    recordFor(0.5);

    // TERM, not KILL: the server still vanishes under the recorder, but leaves no stale lock behind
    // for the next server that picks this display number.
    kill(server.pid, SIGTERM);
    waitpid(server.pid, nullptr, 0);
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }));
    EXPECT_FALSE(reported->message.isEmpty());
    EXPECT_EQ(recorder.state(), Recorder::State::recording) << "the controller decides to stop";
    const std::optional<QString> saved = recorder.stopAndWait();
    ASSERT_EQ(saved, file);
    const QJsonArray streams = probe(file, {"-show_streams"})["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["width"].toInt(), 640);
}

TEST_F(RecorderOnTheDesktop, ASoundServerThatDiesMidRecordingIsReportedAndTheTakeIsKept) {
    // A sound server of the test's own, so killing it leaves the session's alone.
    const QStringList modules = QDir("/usr/lib").entryList({"pulse-*"}, QDir::Dirs);
    ASSERT_FALSE(modules.isEmpty());
    QFile config(m_dir.filePath("default.pa"));
    ASSERT_TRUE(config.open(QIODevice::WriteOnly));
    const QString socket = m_dir.filePath("native");
    config.write(QStringLiteral("load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
                                "load-module module-null-sink sink_name=out\n"
                                "load-module module-sine-source source_name=voice\n")
                     .arg(socket)
                     .toUtf8());
    config.close();
    QProcess pulse;
    pulse.setProcessEnvironment([&] {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("PULSE_RUNTIME_PATH", m_dir.path());
        env.insert("PULSE_STATE_PATH", m_dir.path());
        // Off the desktop's buses: the session's own server holds the sound server's D-Bus name.
        env.insert("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent");
        env.remove("DISPLAY");
        return env;
    }());
    pulse.start("pulseaudio", {"-n", "-F", config.fileName(), "--daemonize=no", "--use-pid-file=no", "--disable-shm=yes",
                               "--exit-idle-time=-1", "-p", "/usr/lib/" + modules.first() + "/modules"});
    ASSERT_TRUE(pulse.waitForStarted());
    const QString server = "unix:" + socket;
    ASSERT_TRUE(waitFor([&] { return QProcess::execute("pactl", {"-s", server, "info"}) == 0; }))
        << pulse.readAllStandardError().toStdString();

    startAnimation();
    Recorder::Services services;
    services.capture = std::make_shared<X11CaptureService>(std::make_shared<PulseAudioSourceFactory>(server));
    services.writers = std::make_shared<FfmpegMovieWriterFactory>();
    Recorder recorder(services);
    std::optional<Error> reported;
    recorder.onUnexpectedStop = [&](const Error& e) { reported = e; };
    RecordingOptions options;
    options.micOn = true;
    options.micID = QStringLiteral("voice");
    const QString file = m_dir.filePath("voice.mov");
    const std::optional<Error> startError = recorder.startAndWait(options, file);
    ASSERT_FALSE(startError.has_value()) << startError->message.toStdString();
    recordFor(1.0);

    pulse.kill();
    pulse.waitForFinished();
    ASSERT_TRUE(waitFor([&] { return reported.has_value(); }));
    EXPECT_EQ(reported->message, "The sound server stopped while recording.");
    ASSERT_EQ(recorder.stopAndWait(), file);
    const QJsonArray streams = probe(file, {"-show_streams"})["streams"].toArray();
    ASSERT_GE(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["codec_type"].toString(), "video");
}

} // namespace
