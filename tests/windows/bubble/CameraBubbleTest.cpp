/*
 * Drives a camera bubble window over a fake camera and two made-up screens, and checks where it
 * sits, what it shows and what it asks of the camera. The fixture points the preferences at a
 * temporary file first, because a bubble takes its shape and size from them when it is built.
 * Showing the bubble starts the camera, whose answer comes back later as a signal, so the tests
 * wait for it before looking at the picture or the placeholder. The position exists twice: frame()
 * holds the target at once, while the real window geometry follows by animation and has to be
 * waited for.
 */
#include "TestWindows.h"
#include "windows/bubble/CameraBubble.h"

#include "platform/camera/TestPatternCamera.h"
#include "settings/Prefs.h"
#include "windows/bubble/BubbleView.h"

#include "WaitFor.h"

#include <QApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

namespace {

// The main screen has a panel of 25 along its top; a second screen sits to its right.
const BubbleScreen kMain{21, QRect(0, 0, 1440, 900), QRect(0, 25, 1440, 875)};
// Full and available area are equal here, so positions on this screen are measured from its raw
// edges.
const BubbleScreen kSecond{22, QRect(1440, 0, 1920, 1080), QRect(1440, 0, 1920, 1080)};

const CameraDevice kBuiltIn = TestPatternCamera::builtInCamera();
const CameraDevice kExternal{QStringLiteral("test-pattern:usb"), QStringLiteral("USB Camera"), false, {}};

std::string show(const QRectF& r) {
    return QStringLiteral("(%1, %2, %3 x %4)").arg(r.x()).arg(r.y()).arg(r.width()).arg(r.height()).toStdString();
}

class CameraBubbleTest : public ::testing::Test {
protected:
    // The store file must be switched before the setters run, or they would write to whatever
    // store was in use before. Size index 1 gives the 190 x 190 circle that most positions below
    // are computed from.
    void SetUp() override {
        ASSERT_TRUE(m_settings.isValid());
        Prefs::useStoreFile(m_settings.filePath(QStringLiteral("settings.json")));
        Prefs::setBubbleShape(BubbleShape::circle);
        Prefs::setBubbleSize(1);
    }

    // The bubble takes ownership of the camera, so the raw pointer is saved before the move. It
    // refers to the camera of the latest bubble and must not be used once that bubble is
    // destroyed.
    std::unique_ptr<CameraBubble> makeBubble(QList<CameraDevice> devices = {kBuiltIn, kExternal}) {
        auto backend = std::make_unique<TestPatternCamera>(std::move(devices), QSize(64, 48));
        m_camera = backend.get();
        return std::make_unique<CameraBubble>(std::move(backend), testWindows(), [] { return QList<BubbleScreen>{kMain, kSecond}; });
    }

    // Shows the bubble and waits for the camera's answer.
    static CameraOutcome showAndSettle(CameraBubble& bubble, const std::optional<QString>& id) {
        // The spy has to exist before show(), otherwise an answer given during the call would be
        // missed.
        QSignalSpy settled(&bubble, &CameraBubble::cameraSettled);
        bubble.show(id);
        EXPECT_TRUE(waitFor([&] { return settled.count() == 1; }));
        // Without a signal there is no first entry to read. The expectation above has already
        // failed the test by then, so the returned value only avoids reading an empty list.
        return settled.isEmpty() ? CameraOutcome::openFailed : settled.front().front().value<CameraOutcome>();
    }

    // Moves the window as a drag would and waits until the bubble took note.
    static void dragTo(CameraBubble& bubble, QPoint topLeft) {
        bubble.move(topLeft);
        // Waiting matters because later steps compute from frame(), not from the window position.
        // A failed assertion here leaves only this helper, and the calling test goes on.
        ASSERT_TRUE(waitFor([&] { return bubble.frame().topLeft() == QPointF(topLeft); })) << show(bubble.frame());
    }

    static void waitForWindow(CameraBubble& bubble, QRect geometry) {
        EXPECT_TRUE(waitFor([&] { return bubble.geometry() == geometry; }))
            << "window at " << show(QRectF(bubble.geometry())) << ", want " << show(QRectF(geometry));
    }

    QTemporaryDir m_settings;
    TestPatternCamera* m_camera = nullptr;
};

TEST_F(CameraBubbleTest, FirstFrameFromTheSavedSize) {
    struct Case {
        long long sizeIndex;
        QRectF frame;
    };
    // The same centre, 135 right of and above the available area's bottom-left corner, unless
    // that would put the bubble closer than 8 to an edge.
    const Case cases[] = {{1, QRectF(40, 670, 190, 190)}, {0, QRectF(70, 700, 130, 130)}, {3, QRectF(8, 522, 370, 370)}};
    // With the available area's bottom at 900 the centre is (135, 765), so 190 starts at 135 - 95
    // = 40 and 765 - 95 = 670. A size of 370 would start at -50 and end at 950: x is pushed to 8,
    // and y to 900 - 8 - 370 = 522.
    for (const Case& c : cases) {
        Prefs::setBubbleSize(c.sizeIndex);
        auto bubble = makeBubble();
        EXPECT_EQ(bubble->frame(), c.frame) << c.sizeIndex << ": " << show(bubble->frame());
        EXPECT_EQ(bubble->geometry(), c.frame.toRect());
        EXPECT_EQ(bubble->sizeIndex(), c.sizeIndex);
        EXPECT_FALSE(bubble->isVisible());
    }
}

TEST_F(CameraBubbleTest, ReshapeKeepsTheCentre) {
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    dragTo(*bubble, QPoint(405, 305)); // centred at (500, 400)
    bubble->setShape(BubbleShape::wide);
    // No waiting here: frame() is already the target when setShape() returns. 500 - 276 / 2 = 362
    // and 400 - 155 / 2 = 322.5, a half pixel that the window itself rounds to 323.
    EXPECT_EQ(bubble->frame(), QRectF(362, 322.5, 276, 155)) << show(bubble->frame());
    EXPECT_EQ(bubble->bubbleView()->shape(), BubbleShape::wide);
    // The window animates there, in whole pixels.
    waitForWindow(*bubble, QRect(362, 323, 276, 155));
    EXPECT_EQ(bubble->bubbleView()->size(), QSize(276, 155));
    EXPECT_DOUBLE_EQ(bubble->bubbleView()->cornerRadius(), 26);
}

TEST_F(CameraBubbleTest, GrowingNearTheEdgePushesTheBubbleInside) {
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    dragTo(*bubble, QPoint(1240, 400));
    bubble->setSizeIndex(3);
    // The centre is (1335, 495), so 370 would span x from 1150 to 1520. The right limit is 1440 -
    // 8 = 1432, which moves the left edge to 1062; y = 495 - 185 = 310 fits as it is.
    EXPECT_EQ(bubble->frame(), QRectF(1062, 310, 370, 370)) << show(bubble->frame());
    waitForWindow(*bubble, QRect(1062, 310, 370, 370));
    // Any index is accepted and clamped.
    bubble->setSizeIndex(7);
    // The index is reported back unclamped; the limit applies only to the size looked up with it.
    EXPECT_EQ(bubble->sizeIndex(), 7);
    EXPECT_EQ(bubble->frame().size(), QSizeF(370, 370));
    bubble->setSizeIndex(-2);
    EXPECT_EQ(bubble->frame().size(), QSizeF(130, 130));
}

TEST_F(CameraBubbleTest, EnsureOnMovesOnlyBetweenScreens) {
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    dragTo(*bubble, QPoint(700, 300));
    bubble->ensureOn(kMain);
    EXPECT_EQ(bubble->frame(), QRectF(700, 300, 190, 190));
    bubble->ensureOn(kSecond);
    // A change of screen drops the old position and uses the starting place of the new one: centre
    // (1440 + 135, 1080 - 135) = (1575, 945), less 95 each way.
    EXPECT_EQ(bubble->frame(), QRectF(1480, 850, 190, 190)) << show(bubble->frame());
    waitForWindow(*bubble, QRect(1480, 850, 190, 190));
}

TEST_F(CameraBubbleTest, ShowStartsTheCameraAndThePictureArrives) {
    auto bubble = makeBubble();
    EXPECT_EQ(showAndSettle(*bubble, kExternal.id), CameraOutcome::running);
    EXPECT_TRUE(bubble->isVisible());
    EXPECT_FALSE(bubble->bubbleView()->isPlaceholderShown());
    EXPECT_TRUE(waitFor([&] { return !bubble->bubbleView()->picture().isNull(); }));
    // The size must match the one makeBubble() gives the camera, since the pattern is compared as
    // a whole image.
    EXPECT_EQ(bubble->bubbleView()->picture(), TestPatternCamera::pattern(QSize(64, 48)));
    EXPECT_EQ(m_camera->calls(), (QStringList{"attach test-pattern:usb", "start"}));
}

TEST_F(CameraBubbleTest, ShowHideShowKeepsTheCameraAttached) {
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    bubble->hide();
    EXPECT_FALSE(bubble->isVisible());
    showAndSettle(*bubble, kBuiltIn.id);
    showAndSettle(*bubble, kBuiltIn.id); // the same camera again: no reconfiguration
    bubble->hide();
    bubble->session().queue().sync([] {});
    // Three shows leave one attach and two starts: hiding stops the camera but keeps it attached,
    // and the third show finds it already running.
    EXPECT_EQ(m_camera->calls(), (QStringList{"attach test-pattern:0", "start", "stop", "start", "stop"}));
}

TEST_F(CameraBubbleTest, HideRightAfterShowLeavesTheCameraStopped) {
    auto bubble = makeBubble();
    bubble->show(kBuiltIn.id);
    bubble->hide();
    // The camera is driven from the session's queue. Running an empty job there synchronously lets
    // the start and stop queued before it finish, so the call list is complete when it is read.
    bubble->session().queue().sync([] {});
    EXPECT_EQ(m_camera->calls(), (QStringList{"attach test-pattern:0", "start", "stop"}));
    EXPECT_FALSE(m_camera->isRunning());
}

TEST_F(CameraBubbleTest, PlaceholderWhenThereIsNothingToShow) {
    struct Case {
        const char* name;
        QList<CameraDevice> devices;
        bool accessGranted;
        QString unopenable;
        CameraOutcome outcome;
    };
    const Case cases[] = {
        {"access denied", {kBuiltIn}, false, {}, CameraOutcome::accessDenied},
        {"no camera at all", {}, true, {}, CameraOutcome::noCamera},
        {"camera does not open", {kBuiltIn}, true, kBuiltIn.id, CameraOutcome::openFailed},
    };
    for (const Case& c : cases) {
        auto bubble = makeBubble(c.devices);
        // The camera has to be set up between building and showing, as show() is what triggers the
        // access check and the opening.
        m_camera->setAccessGranted(c.accessGranted);
        if (!c.unopenable.isEmpty())
            m_camera->setUnopenable(c.unopenable);
        EXPECT_EQ(showAndSettle(*bubble, kBuiltIn.id), c.outcome) << c.name;
        EXPECT_TRUE(bubble->isVisible()) << c.name;
        EXPECT_TRUE(bubble->bubbleView()->isPlaceholderShown()) << c.name;
    }
}

TEST_F(CameraBubbleTest, TheNextShowTriesAFailedCameraAgain) {
    auto bubble = makeBubble({kBuiltIn});
    m_camera->setAccessGranted(false);
    EXPECT_EQ(showAndSettle(*bubble, kBuiltIn.id), CameraOutcome::accessDenied);
    m_camera->setAccessGranted(true);
    EXPECT_EQ(showAndSettle(*bubble, kBuiltIn.id), CameraOutcome::running);
    EXPECT_FALSE(bubble->bubbleView()->isPlaceholderShown());
}

TEST_F(CameraBubbleTest, AnUnpluggedCameraFallsBackToTheBuiltInOne) {
    auto bubble = makeBubble();
    EXPECT_EQ(showAndSettle(*bubble, QStringLiteral("unplugged-camera")), CameraOutcome::running);
    // The unknown id is never attached; the built-in device from the list takes its place and the
    // outcome is an ordinary success.
    EXPECT_EQ(m_camera->calls(), (QStringList{"attach test-pattern:0", "start"}));
}

TEST_F(CameraBubbleTest, ANewBubbleTakesTheSavedShape) {
    Prefs::setBubbleShape(BubbleShape::wide);
    Prefs::setBubbleSize(0);
    auto bubble = makeBubble();
    EXPECT_EQ(bubble->shape(), BubbleShape::wide);
    EXPECT_EQ(bubble->bubbleView()->shape(), BubbleShape::wide);
    EXPECT_EQ(bubble->frame().size(), QSizeF(189, 106));
}

TEST_F(CameraBubbleTest, FloatsWithoutTakingFocus) {
    auto bubble = makeBubble();
    const Qt::WindowFlags flags = bubble->windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_TRUE(bubble->testAttribute(Qt::WA_TranslucentBackground));
}

TEST_F(CameraBubbleTest, WithoutACompositorTheWindowIsCutToTheShape) {
    // The offscreen platform has no compositing manager.
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    ASSERT_TRUE(waitFor([&] { return !bubble->mask().isEmpty(); }));
    // The circle has its centre at (95, 95) and a radius of 95. (95, 2) is 93 away and inside,
    // while (10, 10) is about 120 away and outside. The rounded shape includes (10, 10) and loses
    // only the very corner, which tells the two masks apart.
    const QRegion circle = bubble->mask();
    EXPECT_TRUE(circle.contains(QPoint(95, 95)));
    EXPECT_TRUE(circle.contains(QPoint(95, 2)));
    EXPECT_FALSE(circle.contains(QPoint(10, 10)));
    bubble->setShape(BubbleShape::rounded);
    ASSERT_TRUE(waitFor([&] { return bubble->mask().contains(QPoint(10, 10)); }));
    EXPECT_FALSE(bubble->mask().contains(QPoint(1, 1)));
}

TEST_F(CameraBubbleTest, DraggingMovesTheWindow) {
    auto bubble = makeBubble();
    showAndSettle(*bubble, kBuiltIn.id);
    dragTo(*bubble, QPoint(300, 300));
    BubbleView* view = bubble->bubbleView();
    // The offscreen platform has no window manager to take the drag over.
    QTest::mousePress(view, Qt::LeftButton, {}, QPoint(50, 50));
    QTest::mouseMove(view, QPoint(90, 20));
    // The pointer went 40 right and 30 up, so the window goes from (300, 300) to (340, 270).
    ASSERT_TRUE(waitFor([&] { return bubble->pos() == QPoint(340, 270); })) << show(QRectF(bubble->geometry()));
    // View coordinates move along with the window: (50, 50) is now the screen point (390, 320),
    // where the pointer already was, so the release adds no further movement.
    QTest::mouseRelease(view, Qt::LeftButton, {}, QPoint(50, 50));
    EXPECT_TRUE(waitFor([&] { return bubble->frame() == QRectF(340, 270, 190, 190); })) << show(bubble->frame());
    // Resizing after the drag goes around the new place.
    bubble->setSizeIndex(0);
    // The dragged bubble has its centre at (435, 365), and 65 less each way gives (370, 300).
    EXPECT_EQ(bubble->frame(), QRectF(370, 300, 130, 130));
}

} // namespace
