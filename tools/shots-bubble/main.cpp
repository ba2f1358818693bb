// Renders the camera bubble in its three shapes with the test-pattern camera, with the
// placeholder of a machine without a camera, and as the X server shows it over another window,
// into PNG files in the given folder.

#include "platform/windowing/X11WindowSystem.h"
#include "ui/WindowLevel.h"
#include "platform/camera/TestPatternCamera.h"
#include "settings/Prefs.h"
#include "windows/bubble/BubbleView.h"
#include "windows/bubble/CameraBubble.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QPainter>
#include <QTemporaryDir>

#include <cstdio>
#include <functional>

namespace {

// Screenshots are taken inside a headless X session.
FloatingWindows& shotWindows() {
    static FloatingWindows windows(std::make_shared<X11WindowSystem>());
    return windows;
}

bool runUntil(const std::function<bool()>& condition, int milliseconds = 10000) {
    QDeadlineTimer deadline(milliseconds);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
    return true;
}

// The bubble as a compositor shows it, on a backdrop that makes its outline visible.
QImage onBackdrop(CameraBubble& bubble) {
    const QPixmap window = bubble.grab();
    const int margin = 24;
    QImage image(window.size() + QSize(2 * margin, 2 * margin), QImage::Format_ARGB32_Premultiplied);
    QPainter painter(&image);
    QLinearGradient backdrop(0, 0, image.width(), image.height());
    backdrop.setColorAt(0, QColor(72, 94, 128));
    backdrop.setColorAt(1, QColor(164, 124, 148));
    painter.fillRect(image.rect(), backdrop);
    painter.drawPixmap(margin, margin, window);
    return image;
}

struct Shot {
    const char* file;
    BubbleShape shape;
    QList<CameraDevice> cameras;
};

bool render(const Shot& shot, const QDir& out) {
    CameraBubble bubble(std::make_unique<TestPatternCamera>(shot.cameras, QSize(1280, 720)), shotWindows());
    bubble.setShape(shot.shape);
    std::optional<CameraOutcome> outcome;
    QObject::connect(&bubble, &CameraBubble::cameraSettled, [&](CameraOutcome answer) { outcome = answer; });
    bubble.show(TestPatternCamera::builtInCamera().id);
    const bool expectPicture = !shot.cameras.isEmpty();
    const bool ready = runUntil([&] {
        return outcome && bubble.geometry().size() == bubble.frame().size().toSize() &&
               (!expectPicture || !bubble.bubbleView()->picture().isNull());
    });
    if (!ready) {
        std::fprintf(stderr, "lumora-shots-bubble: %s: the bubble did not settle\n", shot.file);
        return false;
    }
    const QString path = out.filePath(QString::fromLatin1(shot.file));
    if (!onBackdrop(bubble).save(path)) {
        std::fprintf(stderr, "lumora-shots-bubble: cannot write %s\n", qPrintable(path));
        return false;
    }
    bubble.hide();
    return true;
}

// A window behind the bubble, so the screen shows what is around its shape.
class Backdrop final : public QWidget {
protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        QLinearGradient fill(0, 0, width(), height());
        fill.setColorAt(0, QColor(72, 94, 128));
        fill.setColorAt(1, QColor(164, 124, 148));
        painter.fillRect(rect(), fill);
    }
};

// Without a compositor (as in the headless session) this shows the window cut to the circle.
bool renderOnDesktop(const QDir& out) {
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return false;
    Backdrop backdrop;
    backdrop.setGeometry(screen->geometry());
    backdrop.show();
    CameraBubble bubble(std::make_unique<TestPatternCamera>(QList<CameraDevice>{TestPatternCamera::builtInCamera()}, QSize(1280, 720)), shotWindows());
    bubble.show(TestPatternCamera::builtInCamera().id);
    const QRect area = bubble.geometry().adjusted(-24, -24, 24, 24);
    auto grabArea = [&] { return screen->grabWindow(0, area.x(), area.y(), area.width(), area.height()).toImage(); };
    // Wait until the server shows the picture: the bubble's centre is no longer the backdrop.
    const QPoint centre = bubble.geometry().center() - area.topLeft();
    const bool shown = runUntil([&] {
        if (bubble.bubbleView()->picture().isNull() || !bubble.windowHandle() || !bubble.windowHandle()->isExposed())
            return false;
        const QImage now = grabArea();
        return !now.isNull() && now.pixelColor(centre) != grabArea().pixelColor(0, 0) &&
               now.pixelColor(centre) != BubbleView::backgroundColor();
    });
    if (!shown) {
        std::fprintf(stderr, "lumora-shots-bubble: bubble-on-desktop.png: the bubble did not appear\n");
        return false;
    }
    const QString path = out.filePath(QStringLiteral("bubble-on-desktop.png"));
    if (!grabArea().save(path)) {
        std::fprintf(stderr, "lumora-shots-bubble: cannot write %s\n", qPrintable(path));
        return false;
    }
    bubble.hide();
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: lumora-shots-bubble <output-dir>\n");
        return 2;
    }
    const QDir out(QString::fromLocal8Bit(argv[1]));
    if (!QDir().mkpath(out.absolutePath())) {
        std::fprintf(stderr, "lumora-shots-bubble: cannot create %s\n", argv[1]);
        return 1;
    }
    // The shots must neither read nor change the user's settings.
    QTemporaryDir settings;
    Prefs::useStoreFile(settings.filePath(QStringLiteral("settings.json")));
    Prefs::setBubbleSize(1);

    const QList<CameraDevice> camera{TestPatternCamera::builtInCamera()};
    const Shot shots[] = {
        {"bubble-circle.png", BubbleShape::circle, camera},
        {"bubble-rounded.png", BubbleShape::rounded, camera},
        {"bubble-wide.png", BubbleShape::wide, camera},
        {"bubble-placeholder.png", BubbleShape::circle, {}},
    };
    bool ok = true;
    for (const Shot& shot : shots)
        ok = render(shot, out) && ok;
    if (QGuiApplication::platformName() == QLatin1String("xcb"))
        ok = renderOnDesktop(out) && ok;
    return ok ? 0 : 1;
}
