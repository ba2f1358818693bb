// lumora-test-animation: a window that changes on screen at a known rate, for demos and
// benchmarks of the capture engine.
//   --mode full     every pixel of the window changes every frame (full motion)
//   --mode sparse   a small square moves a few times per second on a still background
#include <QApplication>
#include <QCommandLineParser>
#include <QElapsedTimer>
#include <QPainter>
#include <QRegularExpression>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cmath>

namespace {

class AnimationWindow final : public QWidget {
public:
    AnimationWindow(bool full, int fps) : m_full(full) {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setWindowTitle(QStringLiteral("Lumora test animation"));
        m_timer.setTimerType(Qt::PreciseTimer);
        QObject::connect(&m_timer, &QTimer::timeout, this, [this] {
            ++m_frame;
            update();
        });
        m_timer.start(1000 / fps);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (m_full) {
            // A hue sweep plus a moving bar: every pixel differs from the previous frame.
            const int hue = (m_frame * 7) % 360;
            p.fillRect(rect(), QColor::fromHsv(hue, 160, 200));
            const int x = (m_frame * 23) % qMax(1, width());
            p.fillRect(x, 0, 80, height(), QColor::fromHsv((hue + 180) % 360, 220, 240));
            p.setPen(Qt::white);
            p.setFont(QFont(QStringLiteral("DejaVu Sans"), 48, QFont::Bold));
            p.drawText(rect(), Qt::AlignCenter, QString::number(m_frame));
        } else {
            p.fillRect(rect(), QColor(40, 44, 52));
            const double t = m_frame / 4.0;
            const int x = static_cast<int>((std::sin(t) * 0.4 + 0.5) * (width() - 40));
            p.fillRect(x, height() / 2 - 20, 40, 40, QColor(230, 90, 120));
        }
    }

private:
    bool m_full;
    int m_frame = 0;
    QTimer m_timer;
};

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    const QCommandLineOption mode("mode", "full or sparse (default full).", "mode", "full");
    const QCommandLineOption geometry("geometry", "WxH+X+Y (default: the whole screen).", "geometry");
    parser.addOptions({mode, geometry});
    parser.process(app);

    const bool full = parser.value(mode) != QLatin1String("sparse");
    AnimationWindow window(full, full ? 60 : 4);
    QRect frame = QGuiApplication::primaryScreen()->geometry();
    if (parser.isSet(geometry)) {
        const QRegularExpressionMatch m =
            QRegularExpression(QStringLiteral("^(\\d+)x(\\d+)\\+(\\d+)\\+(\\d+)$")).match(parser.value(geometry));
        if (m.hasMatch())
            frame = QRect(m.captured(3).toInt(), m.captured(4).toInt(), m.captured(1).toInt(), m.captured(2).toInt());
    }
    window.setGeometry(frame);
    window.show();
    return app.exec();
}
