#include "TestWindows.h"
#include "windows/overlays/RecordingBar.h"

#include "ui/UI.h"
#include "windows/overlays/LevelMeter.h"
#include "windows/overlays/RecordingDot.h"

#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

#include <memory>

namespace {
// The QObject base matters: Qt can track the end of a QObject's life, and one test destroys the
// delegate while the bar still refers to it.
class FakeDelegate final : public QObject, public RecordingBarDelegate {
public:
    // One entry is appended per call, so a comparison with a whole list also catches wrong order
    // and double delivery.
    QStringList calls;
    void barStop() override { calls << QStringLiteral("stop"); }
    void barPauseResume() override { calls << QStringLiteral("pauseResume"); }
    void barRestart() override { calls << QStringLiteral("restart"); }
    void barDiscard() override { calls << QStringLiteral("discard"); }
    void barToggleCamera() override { calls << QStringLiteral("toggleCamera"); }
};

// Needs a running QGuiApplication, because the bar takes its position from the primary screen.
std::unique_ptr<RecordingBar> makeBar() {
    return std::make_unique<RecordingBar>(QGuiApplication::primaryScreen(), testWindows());
}

// Left-to-right order on the bar, with the camera before discard. ButtonsReachTheDelegate clicks
// in this order and expects its log to match.
QList<IconButton*> buttonsOf(const RecordingBar& bar) {
    return {bar.stopButton(), bar.pauseButton(), bar.restartButton(), bar.cameraButton(),
            bar.discardButton()};
}
} // namespace

TEST(RecordingBar, FreshBar) {
    auto bar = makeBar();
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("00:00"));
    EXPECT_EQ(bar->pauseButton()->symbolName(), QStringLiteral("pause.fill"));
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Pause (Ctrl+Alt+P)"));
    EXPECT_EQ(bar->stopButton()->symbolName(), QStringLiteral("stop.fill"));
    EXPECT_EQ(bar->stopButton()->tint(), Brand::record());
    EXPECT_EQ(bar->stopButton()->toolTip(), QStringLiteral("Stop & save (Ctrl+Alt+R)"));
    EXPECT_EQ(bar->restartButton()->symbolName(), QStringLiteral("arrow.counterclockwise"));
    EXPECT_EQ(bar->restartButton()->toolTip(), QStringLiteral("Restart (moves this take to the Trash)"));
    EXPECT_EQ(bar->discardButton()->symbolName(), QStringLiteral("trash"));
    EXPECT_EQ(bar->discardButton()->toolTip(), QStringLiteral("Discard (moves the take to the Trash)"));
    EXPECT_EQ(bar->cameraButton()->symbolName(), QStringLiteral("video.fill"));
    EXPECT_EQ(bar->cameraButton()->toolTip(), QStringLiteral("Show / hide camera"));
    EXPECT_EQ(bar->meter()->level(), 0.0f);
    EXPECT_EQ(bar->meter()->toolTip(), QStringLiteral("Microphone level"));
    EXPECT_EQ(bar->dot()->color(), Brand::record());
    EXPECT_FALSE(bar->isPausedUI());
    EXPECT_TRUE(bar->isBlinking());
    EXPECT_EQ(bar->size(), QSize(330, 50));
    for (IconButton* b : buttonsOf(*bar))
        EXPECT_EQ(b->size(), QSize(30, 30));
    // Two separate guards against stealing focus from the program being recorded: the flag keeps
    // the window from taking focus, and the attribute keeps show() from activating it.
    EXPECT_TRUE(bar->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(bar->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(windowLevel(bar.get()), WindowLevel::Status);
}

TEST(RecordingBar, ViewsInOrderWithTheirGaps) {
    auto bar = makeBar();
    bar->show();
    QWidget* dot = bar->dot();
    QWidget* time = bar->timeLabel();
    QWidget* meter = bar->meter();
    ASSERT_TRUE(bar->findChild<HudBackground*>());
    // Applies the layout now; otherwise the geometries below would depend on a layout event that
    // has not been processed yet.
    bar->findChild<HudBackground*>()->layout()->activate();
    // Centred vertically in the 50 pixel bar: (50 - 10) / 2 = 20. The meter follows the same rule
    // with (50 - 22) / 2 = 14.
    EXPECT_EQ(dot->geometry(), QRect(18, 20, 10, 10));
    EXPECT_EQ(time->x(), 18 + 10 + 10);
    EXPECT_EQ(time->width(), 60);
    EXPECT_EQ(meter->x(), time->x() + 60 + 6);
    EXPECT_EQ(meter->size(), QSize(6, 22));
    EXPECT_EQ(meter->y(), 14);
    // With the time label at x = 38, the meter starts at 38 + 60 + 6 = 104, and the stop button at
    // 104 + 6 + 12 + 1 + 10 = 133.
    const int stopX = meter->x() + 6 + 12 + 1 + 10;
    const QList<IconButton*> order = {bar->stopButton(), bar->pauseButton(), bar->restartButton(),
                                      bar->cameraButton(), bar->discardButton()};
    for (int i = 0; i < order.size(); ++i) {
        // The step of 36 is a 30 pixel button plus a gap of 6, so the last button starts at 133 +
        // 4 * 36 = 277 and ends inside the 330 pixel bar.
        EXPECT_EQ(order[i]->x(), stopX + i * 36) << i;
        EXPECT_EQ(order[i]->y(), 10);
    }
}

// The tool-tips follow what the desktop bound, also across a pause.
TEST(RecordingBar, ToolTipsNameOnlyBoundHotKeys) {
    auto bar = makeBar();
    // The first text belongs to stop, the second to pause. A missing one drops the whole bracket
    // and leaves no empty "()".
    bar->setHotKeyTexts({QStringLiteral("Shift+F9"), std::nullopt});
    EXPECT_EQ(bar->stopButton()->toolTip(), QStringLiteral("Stop & save (Shift+F9)"));
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Pause"));
    bar->update(3, true, true);
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Resume"));
    // Set while the bar is paused: the new key must join "Resume" and not bring "Pause" back.
    bar->setHotKeyTexts({std::nullopt, QStringLiteral("Ctrl+Alt+P")});
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Resume (Ctrl+Alt+P)"));
    EXPECT_EQ(bar->stopButton()->toolTip(), QStringLiteral("Stop & save"));
}

TEST(RecordingBar, UpdateShowsElapsedTime) {
    auto bar = makeBar();
    // 3725 = 1 * 3600 + 2 * 60 + 5. From one hour on, the hour leads without a padding zero; below
    // that, the minutes are padded to two digits.
    bar->update(3725, false, true);
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("1:02:05"));
    // The fraction is not shown: 65.4 seconds read as 1 minute and 5 seconds.
    bar->update(65.4, false, true);
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("01:05"));
}

TEST(RecordingBar, PauseChangesOnceAndStopsTheBlink) {
    auto bar = makeBar();
    bar->blinkTick();
    // One tick takes the dot from 1.0 to 0.25, the next one back to 1.0.
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 0.25) << "blinking dims the dot";
    bar->update(10, true, true);
    EXPECT_EQ(bar->pauseButton()->symbolName(), QStringLiteral("play.fill"));
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Resume (Ctrl+Alt+P)"));
    EXPECT_EQ(bar->dot()->color(), systemYellow());
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 1.0);
    EXPECT_FALSE(bar->isBlinking());
    // A second paused update changes nothing, and must not start the blink again.
    bar->update(10.25, true, true);
    // An odd number of ticks, so a dot that still blinked would end at 0.25 and fail the check
    // below.
    for (int i = 0; i < 3; ++i)
        bar->blinkTick();
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 1.0) << "a paused dot stays steady";
    EXPECT_EQ(bar->dot()->color(), systemYellow());

    // Leaving the pause restores the symbol, tool-tip and colour, and starts the blink at full
    // alpha.
    bar->update(11, false, true);
    EXPECT_EQ(bar->pauseButton()->symbolName(), QStringLiteral("pause.fill"));
    EXPECT_EQ(bar->pauseButton()->toolTip(), QStringLiteral("Pause (Ctrl+Alt+P)"));
    EXPECT_EQ(bar->dot()->color(), Brand::record());
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 1.0);
    bar->blinkTick();
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 0.25) << "blinking resumes from full visibility";
    // Repeated running updates leave the blink phase alone.
    bar->update(11.25, false, true);
    // The update came in the dimmed phase. Resetting the alpha on each update would disturb the
    // rhythm, so only a change of the paused state may do it.
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 0.25);
    bar->blinkTick();
    EXPECT_DOUBLE_EQ(bar->dot()->alpha(), 1.0);
}

TEST(RecordingBar, CameraSymbolFollowsVisibility) {
    auto bar = makeBar();
    bar->update(1, false, false);
    EXPECT_EQ(bar->cameraButton()->symbolName(), QStringLiteral("video.slash.fill"));
    // Paused as well as hidden: the symbol depends on the third argument alone.
    bar->update(2, true, false);
    EXPECT_EQ(bar->cameraButton()->symbolName(), QStringLiteral("video.slash.fill"));
    bar->update(3, true, true);
    EXPECT_EQ(bar->cameraButton()->symbolName(), QStringLiteral("video.fill"));
}

TEST(LevelMeter, ColourAndHeight) {
    struct Case {
        float level;
        QColor colour;
        qreal height; // of 22
    };
    // The height is the level times 22, held between 4 % and the full height: 0.02 and -1.0 both
    // give 0.88, and 1.7 gives 22. The colour is still green at 0.9 and red at 0.95.
    const Case cases[] = {
        {0.0f, systemGreen(), 22 * 0.04},  {0.02f, systemGreen(), 22 * 0.04}, {0.5f, systemGreen(), 11},
        {0.9f, systemGreen(), 22 * 0.9},   {0.95f, systemRed(), 22 * 0.95},   {1.7f, systemRed(), 22},
        {-1.0f, systemGreen(), 22 * 0.04},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        EXPECT_EQ(LevelMeter::barColor(c.level), c.colour);
        // The tolerance absorbs the rounding of float levels such as 0.9f against the double
        // products in the table.
        EXPECT_NEAR(LevelMeter::barHeight(c.level, 22), c.height, 1e-4);
    }
}

TEST(LevelMeter, PaintsTheBarFromTheBottom) {
    auto bar = makeBar();
    struct Case {
        float level;
        QColor colour;
        int litRows; // rows of 22 whose centre pixel is the bar colour
    };
    // 0.95 * 22 = 20.9, counted as 20 full rows; 2.0 fills all 22.
    const Case cases[] = {{0.95f, systemRed(), 20}, {0.5f, systemGreen(), 11}, {2.0f, systemRed(), 22}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.level);
        bar->setMicLevel(c.level);
        // The meter keeps the level as given, even 2.0. The limit applies to the painted height,
        // not to the stored value.
        EXPECT_EQ(bar->meter()->level(), c.level);
        QImage image(bar->meter()->size(), QImage::Format_ARGB32);
        // A new QImage holds undefined pixels, and rows left unpainted must not pass for the bar.
        image.fill(Qt::transparent);
        // DrawChildren without DrawWindowBackground keeps the widget's background out of the
        // image, so just the meter's own painting is counted.
        bar->meter()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Column 3 lies in the middle of the 6 pixel width, away from the rounded sides. Each
        // channel may be off by less than 40, and the alpha limit rejects pixels that are mostly
        // transparent.
        auto isBar = [&](int y) {
            const QColor px = image.pixelColor(3, y);
            return std::abs(px.red() - c.colour.red()) < 40 && std::abs(px.green() - c.colour.green()) < 40 &&
                   std::abs(px.blue() - c.colour.blue()) < 40 && px.alpha() > 200;
        };
        int lit = 0;
        for (int y = 0; y < 22; ++y)
            lit += isBar(y);
        EXPECT_NEAR(lit, c.litRows, 2); // the rounded ends blend with the track
        // Row 20 and not the last row, 21, which belongs to the rounded end.
        EXPECT_TRUE(isBar(20)) << "grows from the bottom";
    }
}

// A microphone that sends nothing: the meter shows no bar but a yellow outline and says why in
// its tool tip, and the next level puts the bar back.
TEST(LevelMeter, SaysWhenTheMicrophoneSendsNoSound) {
    auto bar = makeBar();
    const auto render = [&] {
        QImage image(bar->meter()->size(), QImage::Format_ARGB32);
        image.fill(Qt::transparent);
        bar->meter()->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    };
    const auto near = [](const QColor& a, const QColor& b) {
        return std::abs(a.red() - b.red()) < 40 && std::abs(a.green() - b.green()) < 40 &&
               std::abs(a.blue() - b.blue()) < 40 && a.alpha() > 150;
    };
    bar->setMicLevel(-1.0f);
    EXPECT_TRUE(bar->meter()->showsNoSound());
    EXPECT_EQ(bar->meter()->toolTip(), "No sound is coming from the microphone");
    QImage image = render();
    EXPECT_TRUE(near(image.pixelColor(0, 11), systemYellow())) << "outlined";
    EXPECT_FALSE(near(image.pixelColor(3, 20), systemGreen())) << "no bar";

    bar->setMicLevel(0.5f);
    EXPECT_FALSE(bar->meter()->showsNoSound());
    EXPECT_EQ(bar->meter()->toolTip(), "Microphone level");
    image = render();
    EXPECT_TRUE(near(image.pixelColor(3, 20), systemGreen()));
}

TEST(RecordingBar, ButtonsReachTheDelegate) {
    auto bar = makeBar();
    FakeDelegate delegate;
    bar->setBarDelegate(&delegate);
    for (IconButton* b : buttonsOf(*bar))
        b->click();
    EXPECT_EQ(delegate.calls,
              (QStringList{QStringLiteral("stop"), QStringLiteral("pauseResume"), QStringLiteral("restart"),
                           QStringLiteral("toggleCamera"), QStringLiteral("discard")}));
}

TEST(RecordingBar, SavingDisablesEveryButton) {
    auto bar = makeBar();
    FakeDelegate delegate;
    bar->setBarDelegate(&delegate);
    bar->update(12, false, true);
    // Called after an update, so the text has to replace a running time and not just the initial
    // "00:00".
    bar->setSaving();
    EXPECT_EQ(bar->timeLabel()->text(), QStringLiteral("Saving…"));
    for (IconButton* b : buttonsOf(*bar)) {
        EXPECT_FALSE(b->isEnabled());
        // click() on a disabled Qt button does nothing, so the delegate's log stays empty.
        b->click();
    }
    EXPECT_TRUE(delegate.calls.isEmpty());
    EXPECT_TRUE(bar->isBlinking()) << "the dot keeps blinking while saving";
}

TEST(RecordingBar, ADelegateThatWentAwayGetsNothing) {
    auto bar = makeBar();
    auto delegate = std::make_unique<FakeDelegate>();
    bar->setBarDelegate(delegate.get());
    EXPECT_EQ(bar->barDelegate(), delegate.get());
    // The bar does not own its delegate; it has to notice this destruction by itself, without a
    // call to setBarDelegate(nullptr).
    delegate.reset();
    EXPECT_EQ(bar->barDelegate(), nullptr);
    for (IconButton* b : buttonsOf(*bar))
        b->click(); // must not touch the destroyed delegate (ASan would say)
    // A bar that was never given a delegate must survive a click too.
    RecordingBar noDelegate(QGuiApplication::primaryScreen(), testWindows());
    noDelegate.stopButton()->click();
}

TEST(RecordingBar, SitsAtTheBottomCentreOfTheAvailableArea) {
    struct Case {
        QRect available;
        QPoint origin;
    };
    // Centred across the area and 24 pixels above its bottom edge: x = (1440 - 330) / 2 = 555, y =
    // 900 - 24 - 50 = 826. The second area starts 25 lower but ends at the same 900, so the origin
    // is the same. The third adds the screen's own offset: 1920 + 1280 - 165 = 3035.
    const Case cases[] = {
        {QRect(0, 0, 1440, 900), QPoint(555, 900 - 24 - 50)},
        {QRect(0, 25, 1440, 875), QPoint(555, 900 - 24 - 50)},
        {QRect(1920, 0, 2560, 1400), QPoint(1920 + 1280 - 165, 1400 - 74)},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RecordingBar::frameFor(c.available), QRect(c.origin, QSize(330, 50)));
    QScreen* screen = QGuiApplication::primaryScreen();
    auto bar = makeBar();
    // The bar is placed on construction, before it is shown.
    EXPECT_EQ(bar->geometry(), RecordingBar::frameFor(screen->availableGeometry()));
}

TEST(RecordingBar, CloseStopsTheBlink) {
    auto bar = makeBar();
    bar->show();
    // close() must hide the bar without deleting it: the unique_ptr still owns it, and the checks
    // below read it.
    bar->close();
    EXPECT_FALSE(bar->isVisible());
    EXPECT_FALSE(bar->isBlinking());
}

TEST(RecordingBar, DraggedByItsBackground) {
    auto bar = makeBar();
    bar->show();
    const QPoint start = bar->pos();
    // x = 5 lies left of the dot, which starts at 18, so the press lands on the background and not
    // on a child.
    QTest::mousePress(bar.get(), Qt::LeftButton, {}, QPoint(5, 25));
    QTest::mouseMove(bar.get(), QPoint(45, 5));
    QTest::mouseRelease(bar.get(), Qt::LeftButton, {}, QPoint(45, 5));
    // The bar moves by the distance from the press to the release point: (45 - 5, 5 - 25) = (40,
    // -20).
    EXPECT_EQ(bar->pos(), start + QPoint(40, -20));
}
