// The bubble on a real X server (the headless session's Xvfb, which runs no window manager and
// no compositor) with the system's own camera backend.

#include "TestWindows.h"
#include "platform/camera/QtCameraBackend.h"
#include "settings/Prefs.h"
#include "windows/bubble/BubbleView.h"
#include "windows/bubble/CameraBubble.h"

#include "WaitFor.h"

#include <QApplication>
#include <QDir>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QProcess>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QToolTip>
#include <QWindow>

#include <gtest/gtest.h>

namespace {

// A plain window that fills part of the screen with one colour, to see what is around the bubble.
class Backdrop final : public QWidget {
public:
    explicit Backdrop(QColor colour) : m_colour(colour) {}

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), m_colour); }

private:
    QColor m_colour;
};

class BubbleOnX11Test : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
        ASSERT_TRUE(m_settings.isValid());
        Prefs::useStoreFile(m_settings.filePath(QStringLiteral("settings.json")));
        Prefs::setBubbleShape(BubbleShape::circle);
        Prefs::setBubbleSize(1);
    }

    QTemporaryDir m_settings;
};

bool machineHasCameras() {
    return !QtCameraBackend::discover().isEmpty() ||
           !QDir(QStringLiteral("/dev")).entryList({QStringLiteral("video*")}, QDir::System).isEmpty();
}

TEST_F(BubbleOnX11Test, WithoutACameraTheBubbleShowsThePlaceholderOverTheDesktop) {
    if (machineHasCameras())
        GTEST_SKIP() << "this machine has a camera";
    Backdrop backdrop(QColor(0, 160, 80));
    backdrop.setGeometry(QGuiApplication::primaryScreen()->geometry());
    backdrop.show();
    backdrop.activateWindow();
    ASSERT_TRUE(waitFor([&] { return QApplication::activeWindow() == &backdrop; }));

    CameraBubble bubble(std::make_unique<QtCameraBackend>(), testWindows()); // the system's cameras: there are none here
    QSignalSpy settled(&bubble, &CameraBubble::cameraSettled);
    bubble.show(QStringLiteral("/dev/video0"));
    ASSERT_TRUE(waitFor([&] { return settled.count() == 1; }));
    EXPECT_EQ(settled.front().front().value<CameraOutcome>(), CameraOutcome::noCamera);
    EXPECT_TRUE(bubble.isVisible());
    EXPECT_TRUE(bubble.bubbleView()->isPlaceholderShown());
    // Showing the bubble took nobody's focus.
    EXPECT_EQ(QApplication::activeWindow(), &backdrop);

    // Without a compositor the window is cut to the circle: the backdrop shows at the
    // corners of its rectangle, the bubble's grey inside.
    const QRect frame = bubble.geometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    auto sample = [&](QPoint local) {
        const QPoint global = frame.topLeft() + local;
        return screen->grabWindow(0, global.x(), global.y(), 1, 1).toImage().pixelColor(0, 0);
    };
    ASSERT_TRUE(waitFor([&] {
        const QColor centre = sample(QPoint(95, 40));
        return qAbs(centre.red() - BubbleView::backgroundColor().red()) <= 4 && centre.green() < 60;
    })) << "the bubble never appeared";
    EXPECT_EQ(sample(QPoint(6, 6)), QColor(0, 160, 80));
    EXPECT_EQ(sample(QPoint(frame.width() - 6, frame.height() - 6)), QColor(0, 160, 80));

    bubble.hide();
    EXPECT_FALSE(bubble.isVisible());
    EXPECT_TRUE(waitFor([&] { return sample(QPoint(95, 40)) == QColor(0, 160, 80); }));
}

TEST_F(BubbleOnX11Test, WithoutAWindowManagerTheBubbleIsDraggedByHand) {
    CameraBubble bubble(std::make_unique<QtCameraBackend>(), testWindows());
    bubble.show(std::nullopt);
    ASSERT_TRUE(waitFor([&] { return bubble.isVisible() && bubble.windowHandle()->isExposed(); }));
    const QPoint start = bubble.pos();
    BubbleView* view = bubble.bubbleView();
    auto send = [&](QEvent::Type type, QPoint local, Qt::MouseButtons buttons) {
        const QPoint global = view->mapToGlobal(local);
        QMouseEvent event(type, QPointF(local), QPointF(global), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(view, &event);
    };
    send(QEvent::MouseButtonPress, QPoint(60, 60), Qt::LeftButton);
    send(QEvent::MouseMove, QPoint(160, 10), Qt::LeftButton);
    ASSERT_TRUE(waitFor([&] { return bubble.pos() == start + QPoint(100, -50); }));
    send(QEvent::MouseButtonRelease, QPoint(160, 10), Qt::NoButton);
    EXPECT_TRUE(waitFor([&] { return bubble.frame().topLeft() == QPointF(start + QPoint(100, -50)); }));
}

} // namespace

// The bubble is never the active window, yet pointing at it says how to move and shape it.
TEST_F(BubbleOnX11Test, PointingAtTheBubbleShowsItsToolTipWithoutTakingTheFocus) {
    CameraBubble bubble(std::make_unique<QtCameraBackend>(), testWindows());
    bubble.show(QString());
    ASSERT_TRUE(waitFor([&] { return bubble.windowHandle() && bubble.windowHandle()->isExposed(); }));
    const QPoint centre = bubble.geometry().center();
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"),
                  {QStringLiteral("mousemove"), QString::number(centre.x()), QString::number(centre.y())});
    ASSERT_TRUE(xdotool.waitForFinished(10000));
    EXPECT_TRUE(waitFor([&] { return QToolTip::isVisible() && QToolTip::text() == BubbleView::toolTipText(); }))
        << "shown: " << QToolTip::text().toStdString();
    EXPECT_FALSE(bubble.isActiveWindow());
    QToolTip::hideText();
    bubble.hide();
}
