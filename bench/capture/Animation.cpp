// lumora-bench-animation: a full-screen window that changes at a known pace, and counts how
// often it really did change on screen (each paint is one change). On SIGTERM it prints
// `painted=N`, `seconds=S` and `changes_per_second=R` for the time after its first second
// (the recorders start after that), then quits.
//   --mode full    every pixel changes on every frame, 60 times a second
//   --mode still   a still desktop: a 40 × 40 square moves 4 times a second
#include <QApplication>
#include <QElapsedTimer>
#include <QPainter>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = write(g_signalPipe[1], &byte, 1);
}

class Animation final : public QWidget {
public:
    explicit Animation(bool full)
        : m_full(full) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Lumora bench animation"));
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_step;
            update();
        });
        m_timer.start(full ? 1000 / 60 : 250);
        m_clock.start();
    }

    void report() const {
        const double seconds = (m_clock.elapsed() - kWarmUpMs) / 1000.0;
        std::printf("painted=%lld\nseconds=%.3f\nchanges_per_second=%.3f\n", m_paintedAfterWarmUp, seconds,
                    seconds > 0 ? m_paintedAfterWarmUp / seconds : 0.0);
        std::fflush(stdout);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_full) {
            const int hue = (m_step * 7) % 360;
            p.fillRect(rect(), QColor::fromHsv(hue, 160, 200));
            p.fillRect((m_step * 23) % qMax(1, width()), 0, 80, height(),
                       QColor::fromHsv((hue + 180) % 360, 220, 240));
            p.setPen(Qt::white);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 48, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, QString::number(m_step));
        } else {
            p.fillRect(rect(), QColor(40, 44, 52));
            p.fillRect((m_step * 97) % qMax(1, width() - 40), height() / 2 - 20, 40, 40,
                       QColor(230, 90, 120));
        }
        if (m_clock.elapsed() >= kWarmUpMs)
            ++m_paintedAfterWarmUp;
    }

private:
    static constexpr qint64 kWarmUpMs = 1000;
    const bool m_full;
    int m_step = 0;
    long long m_paintedAfterWarmUp = 0;
    QTimer m_timer;
    QElapsedTimer m_clock;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const bool full = !app.arguments().contains(QStringLiteral("still"));
    if (pipe(g_signalPipe) != 0)
        return 1;
    std::signal(SIGTERM, onTerminate);
    Animation window(full);
    QSocketNotifier terminate(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminate, &QSocketNotifier::activated, &app, [&] {
        window.report();
        app.quit();
    });
    window.setGeometry(QGuiApplication::primaryScreen()->geometry());
    window.show();
    return app.exec();
}
