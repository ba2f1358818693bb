// lumora-bench-flashbeep: a full-screen dark window that turns white for a moment once a second
// while a short beep plays on the default sound output, both at the same host-clock instant, so
// a recording of the screen and of the system's sound can be checked for A/V alignment
// (bench/wayland/avsync.py finds both again in the file).
//
// The sound sets the pace: the beeps are written into one continuous stream at fixed sample
// positions, the host time each position is heard at follows from the stream's latency, and the
// window flashes at that time. A small square moves at 60 Hz so the screen never stands still.
// While white, every paint writes into the top of the screen how long after the beep it was
// painted (kStampBits blocks, black for 0, the most significant bit first, in milliseconds), so
// the first white frame of a recording tells when it was painted, whatever the compositor's pace.
// A second row of blocks below it carries the event's index (modulo 2^kStampBits), so a recording
// that skips events (a pause) still names each flash it holds.
// The live estimate of when a beep is heard drifts on some servers (tens of ms over the first
// seconds, and again when another client starts capturing the same output), while the beeps sit
// at fixed positions of one stream that plays at the host timer's pace: so every write is logged
// too, and avsync.py --reference fits one origin for the whole run from them and measures each
// flash against that instead of against the estimate the flash was painted at.
// Printed on stdout (CLOCK_MONOTONIC ns):
//   stream rate=R first_beep_frame=F period_frames=N     once, first
//   write host_ns=T latency_us=L frames=W                after every write (W frames written so far)
//   event=K beep_ns=T painted_ns=P                       per flash (T: the estimate it was painted at)
//   --seconds S   quit after S seconds (default: run until killed)
#include <QApplication>
#include <QCommandLineParser>
#include <QPainter>
#include <QTimer>
#include <QWidget>

#include <pulse/error.h>
#include <pulse/simple.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <deque>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

namespace {

constexpr int kRate = 48000;
constexpr int kChunkFrames = kRate / 200;          // 5 ms a write: the stream's pace is sampled often
constexpr int64_t kFirstBeepFrame = kRate * 3 / 2; // the stream's latency has settled by then
constexpr int64_t kBeepPeriodFrames = kRate;       // one event a second
constexpr int kBeepFrames = kRate / 25;            // 40 ms
constexpr double kBeepHz = 1000;
constexpr float kBeepAmplitude = 0.5f;
constexpr pa_usec_t kBufferUs = 200'000;
constexpr int kStampBits = 12;
constexpr int kStampHeightDivisor = 27; // the stamp is the top 1/27 of the screen (40 px at 1080)
constexpr int kFlashMs = 50;            // three compositor frames, so one late frame does not lose it
// Host time of sample 0 is re-estimated after every write; the median of this many estimates
// keeps one slow round trip to the server from moving a beep.
constexpr size_t kOriginEstimates = 64;

int64_t nowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return int64_t(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

struct SimpleDeleter {
    void operator()(pa_simple* s) const { pa_simple_free(s); }
};

// Plays silence with a beep every second and tells, for each beep, the host time it is heard at.
// Owns its thread; the callback runs on that thread.
class BeepPlayer final {
public:
    explicit BeepPlayer(std::function<void(int64_t index, int64_t heardNs)> onBeep)
        : m_onBeep(std::move(onBeep)) {}
    ~BeepPlayer() {
        m_stop = true;
        if (m_thread.joinable())
            m_thread.join();
    }

    bool open() {
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, kRate, 1};
        pa_buffer_attr attr{};
        attr.maxlength = uint32_t(-1);
        // A deep buffer: an underrun would move every later beep behind its flash.
        attr.tlength = pa_usec_to_bytes(kBufferUs, &spec);
        attr.prebuf = uint32_t(-1);
        attr.minreq = pa_usec_to_bytes(5'000, &spec);
        attr.fragsize = uint32_t(-1);
        int error = 0;
        m_stream.reset(pa_simple_new(nullptr, "lumora-bench-flashbeep", PA_STREAM_PLAYBACK, nullptr, "beeps",
                                     &spec, nullptr, &attr, &error));
        if (!m_stream) {
            std::fprintf(stderr, "lumora-bench-flashbeep: no sound output: %s\n", pa_strerror(error));
            return false;
        }
        std::printf("stream rate=%d first_beep_frame=%lld period_frames=%lld\n", kRate,
                    static_cast<long long>(kFirstBeepFrame), static_cast<long long>(kBeepPeriodFrames));
        std::fflush(stdout);
        m_thread = std::thread([this] { run(); });
        return true;
    }

private:
    void run() {
        std::vector<float> chunk(kChunkFrames);
        int64_t written = 0;
        std::deque<int64_t> origins;
        while (!m_stop) {
            fill(chunk, written);
            int error = 0;
            if (pa_simple_write(m_stream.get(), chunk.data(), chunk.size() * sizeof(float), &error) < 0) {
                std::fprintf(stderr, "lumora-bench-flashbeep: playback failed: %s\n", pa_strerror(error));
                return;
            }
            const pa_usec_t latency = pa_simple_get_latency(m_stream.get(), &error);
            const int64_t now = nowNs();
            const int64_t chunkStart = written;
            written += kChunkFrames;
            std::printf("write host_ns=%lld latency_us=%llu frames=%lld\n", static_cast<long long>(now),
                        static_cast<unsigned long long>(latency), static_cast<long long>(written));
            std::fflush(stdout);
            origins.push_back(now + int64_t(latency) * 1000 - written * 1'000'000'000 / kRate);
            if (origins.size() > kOriginEstimates)
                origins.pop_front();
            const int64_t beep = nextBeepAtOrAfter(chunkStart);
            if (beep < written) {
                std::vector<int64_t> sorted(origins.begin(), origins.end());
                std::nth_element(sorted.begin(), sorted.begin() + sorted.size() / 2, sorted.end());
                const int64_t origin = sorted[sorted.size() / 2];
                m_onBeep((beep - kFirstBeepFrame) / kBeepPeriodFrames, origin + beep * 1'000'000'000 / kRate);
            }
        }
    }

    static int64_t nextBeepAtOrAfter(int64_t frame) {
        if (frame <= kFirstBeepFrame)
            return kFirstBeepFrame;
        return kFirstBeepFrame +
               (frame - kFirstBeepFrame + kBeepPeriodFrames - 1) / kBeepPeriodFrames * kBeepPeriodFrames;
    }

    static void fill(std::vector<float>& chunk, int64_t first) {
        for (size_t i = 0; i < chunk.size(); ++i) {
            const int64_t frame = first + int64_t(i);
            const int64_t intoPeriod =
                frame < kFirstBeepFrame ? -1 : (frame - kFirstBeepFrame) % kBeepPeriodFrames;
            chunk[i] = intoPeriod >= 0 && intoPeriod < kBeepFrames
                           ? kBeepAmplitude * float(std::sin(2 * M_PI * kBeepHz * double(intoPeriod) / kRate))
                           : 0.0f;
        }
    }

    std::function<void(int64_t, int64_t)> m_onBeep;
    std::unique_ptr<pa_simple, SimpleDeleter> m_stream;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

class FlashWindow final : public QWidget {
public:
    FlashWindow() {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Lumora bench flash and beep"));
        m_step.setTimerType(Qt::PreciseTimer);
        connect(&m_step, &QTimer::timeout, this, [this] {
            ++m_frame;
            update();
        });
        m_step.start(1000 / 60);
        m_flashing.setSingleShot(true);
        m_flashing.setInterval(kFlashMs);
        connect(&m_flashing, &QTimer::timeout, this, [this] {
            m_white = false;
            update();
        });
    }

    // On the GUI thread: flash when the beep with this index is heard.
    void flashAt(int64_t index, int64_t heardNs) {
        const int64_t waitMs = std::max<int64_t>(0, (heardNs - nowNs()) / 1'000'000);
        QTimer::singleShot(std::chrono::milliseconds(waitMs), Qt::PreciseTimer, this, [this, index, heardNs] {
            // The timer has millisecond steps: spin the rest, so the paint starts on the beep.
            while (nowNs() < heardNs) {
            }
            m_white = true;
            m_event = index;
            m_eventIndex = index;
            m_eventNs = heardNs;
            repaint();
            m_flashing.start();
        });
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.fillRect(rect(), m_white ? QColor(255, 255, 255) : QColor(24, 24, 28));
        if (m_white) {
            paintStamp(p, 0,
                       std::clamp<int64_t>((nowNs() - m_eventNs) / 1'000'000, 0, (1 << kStampBits) - 1));
            paintStamp(p, 1, m_eventIndex % (1 << kStampBits));
        }
        const int x = (m_frame * 13) % qMax(1, width() - 80);
        p.fillRect(x, height() - 120, 80, 80, QColor(90, 90, 110));
        if (m_event >= 0) {
            std::printf("event=%lld beep_ns=%lld painted_ns=%lld\n", static_cast<long long>(m_event),
                        static_cast<long long>(m_eventNs), static_cast<long long>(nowNs()));
            std::fflush(stdout);
            m_event = -1;
        }
    }

private:
    void paintStamp(QPainter& p, int row, int64_t value) const {
        const int h = height() / kStampHeightDivisor;
        for (int bit = 0; bit < kStampBits; ++bit) {
            const bool one = (value >> (kStampBits - 1 - bit)) & 1;
            const int x0 = width() * bit / kStampBits, x1 = width() * (bit + 1) / kStampBits;
            p.fillRect(x0, row * h, x1 - x0, h, one ? Qt::white : Qt::black);
        }
    }

    QTimer m_step;
    QTimer m_flashing;
    int m_frame = 0;
    bool m_white = false;
    int64_t m_event = -1; // until its paint is printed
    int64_t m_eventIndex = 0;
    int64_t m_eventNs = 0;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption secondsOpt("seconds", "Quit after this many seconds.", "s");
    parser.addOption(secondsOpt);
    parser.process(app);

    FlashWindow window;
    window.showFullScreen();
    BeepPlayer player([&window](int64_t index, int64_t heardNs) {
        QMetaObject::invokeMethod(
            &window, [&window, index, heardNs] { window.flashAt(index, heardNs); }, Qt::QueuedConnection);
    });
    if (!player.open())
        return 1;
    if (parser.isSet(secondsOpt))
        QTimer::singleShot(std::chrono::milliseconds(int64_t(parser.value(secondsOpt).toDouble() * 1000)),
                           &app, &QCoreApplication::quit);
    return app.exec();
}
