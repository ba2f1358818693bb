// Frames the screen capture composes, as PNG files: the whole display, the display without
// this application's windows except the listed ones (a document window and a round bubble),
// and a scaled frame. usage: lumora-shots-capture <output-dir>
#include "platform/base/SerialQueue.h"
#include "platform/capture/X11CaptureService.h"

#include <QApplication>
#include <QCursor>
#include <QDeadlineTimer>
#include <QDir>
#include <QImage>
#include <QPainter>
#include <QWidget>
#include <QWindow>

#include <cstdio>
#include <mutex>
#include <unistd.h>

namespace {

// A plain coloured window with centred text for the captured scene. It bypasses the window manager
// and refuses focus, so it stands exactly at the geometry given and gets no frame that would show
// in the picture.
class SceneWindow final : public QWidget {
public:
    SceneWindow(const QRect& geometry, QColor fill, QString text, bool round)
        : QWidget(nullptr, Qt::FramelessWindowHint | Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus)
        , m_fill(fill)
        , m_text(std::move(text)) {
        // The translucent attribute has to be set before the native window exists, because the
        // alpha visual is chosen at creation. Here only the bubble asks for it, with alpha 180.
        if (fill.alpha() < 255)
            setAttribute(Qt::WA_TranslucentBackground);
        setGeometry(geometry);
        // Needs the geometry set above, since rect() is what the ellipse is fitted to.
        if (round)
            setMask(QRegion(rect(), QRegion::Ellipse));
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        // Source mode replaces the pixels with their alpha instead of blending, so a fill of alpha
        // 180 reaches the window as 180. The text then goes back to SourceOver, or its smooth
        // edges would punch holes.
        p.setCompositionMode(QPainter::CompositionMode_Source);
        p.fillRect(rect(), m_fill);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setPen(Qt::white);
        QFont font = p.font();
        font.setPixelSize(28);
        p.setFont(font);
        p.drawText(rect(), Qt::AlignCenter | Qt::TextWordWrap, m_text);
    }

private:
    QColor m_fill;
    QString m_text;
};

// Holds the newest sample and a running count. The callback is registered with a SerialQueue while
// shoot() polls from the main thread, so both fields are touched only under the mutex.
class LastFrame final : public StreamOutput {
public:
    void streamDidOutputSampleBuffer(CaptureStream&, const SampleBufferRef& sample, StreamOutputType) override {
        std::lock_guard lock(m_mutex);
        m_frame = sample;
        ++m_count;
    }
    // Hands out the count and the frame under one lock, so they belong together. Before the first
    // sample the frame is null and the count 0.
    SampleBufferRef frame(int* count) {
        std::lock_guard lock(m_mutex);
        *count = m_count;
        return m_frame;
    }

private:
    std::mutex m_mutex;
    SampleBufferRef m_frame;
    int m_count = 0;
};

void settle(int milliseconds) {
    QDeadlineTimer timer(milliseconds);
    while (!timer.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

bool shoot(X11CaptureService& service, const ContentFilter& filter, QSize size, const QString& path) {
    StreamConfiguration config;
    config.width = size.width();
    config.height = size.height();
    config.minimumFrameInterval = MediaTime::make(1, 30);
    // The queue and the output are declared before the stream, which is given their raw addresses.
    // Locals die in reverse order, so the stream goes first.
    SerialQueue queue("shots.capture");
    LastFrame output;
    auto stream = service.makeStream(filter, config, nullptr);
    stream->addStreamOutput(&output, StreamOutputType::Screen, &queue);
    if (auto error = stream->startCapture()) {
        std::fprintf(stderr, "capture failed: %s\n", qPrintable(error->message));
        return false;
    }
    int count = 0;
    QDeadlineTimer timer(5000);
    // Running out of time is not a failure in itself: with 3 frames after five seconds the third
    // is still saved, and only no frame at all returns false.
    while (count < 5 && !timer.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        output.frame(&count);
    }
    stream->stopCapture();
    SampleBufferRef frame = output.frame(&count);
    if (!frame)
        return false;
    const VideoFormat* format = frame->videoFormat();
    // BGRA bytes in memory are Qt's 32-bit ARGB on a little-endian machine.
    QImage image(frame->payload()->planes().front().data, format->width, format->height, format->bytesPerRow,
                 QImage::Format_ARGB32_Premultiplied);
    // The image above only wraps the sample's memory, which the frame reference keeps alive;
    // copy() gives the picture pixels of its own.
    return image.copy().save(path);
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <output-dir>\n", argv[0]);
        return 2;
    }
    if (auto error = X11CaptureService::prepareEarly()) {
        std::fprintf(stderr, "%s\n", qPrintable(error->message));
        return 1;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    // The three overlap on purpose: the document spans x 160 to 1060 and the panel x 700 to 1200,
    // so leaving the panel out must uncover the document behind it.
    SceneWindow document(QRect(160, 120, 900, 600), QColor(40, 90, 160), QStringLiteral("A document (listed: shown)"), false);
    SceneWindow panel(QRect(700, 300, 500, 380), QColor(180, 40, 40), QStringLiteral("Control panel (excluded)"), false);
    SceneWindow bubble(QRect(1000, 560, 320, 320), QColor(30, 160, 90, 180), QStringLiteral("Bubble, 70 % alpha, round"), true);
    document.show();
    panel.show();
    bubble.show();
    // Right of every scene window; the bubble, the rightmost, ends at x 1320.
    QCursor::setPos(1500, 300);
    settle(500);

    X11CaptureService service(nullptr);
    Result<ShareableContent> content = service.shareableContent(false, false);
    if (!content || content.value().displays.empty()) {
        std::fprintf(stderr, "no display to capture\n");
        return 1;
    }
    const CaptureDisplay display = content.value().displays.front();
    std::vector<CaptureWindow> listed;
    for (const CaptureWindow& w : content.value().windows)
        if (w.windowID == document.winId() || w.windowID == bubble.winId())
            listed.push_back(w);
    // The filter names this process by its pid and passes the document and the bubble as
    // exceptions, which leaves the panel as the scene window to drop.
    const ContentFilter excluding(display, {CaptureApplication{getpid(), QString()}}, listed);
    const QSize full = display.frame.size().toSize();

    bool ok = shoot(service, ContentFilter(display), full, out.filePath(QStringLiteral("capture-nothing-excluded.png")));
    // shoot() stands before "&& ok", so a failed picture does not keep the later ones from being
    // tried.
    ok = shoot(service, excluding, full, out.filePath(QStringLiteral("capture-excluding-panel.png"))) && ok;
    ok = shoot(service, excluding, QSize(960, 540), out.filePath(QStringLiteral("capture-scaled-960x540.png"))) && ok;
    return ok ? 0 : 1;
}
