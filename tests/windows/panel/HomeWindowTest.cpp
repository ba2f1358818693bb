#include "TestWindows.h"
#include "settings/Prefs.h"
#include "ui/UI.h"
#include "windows/panel/ElidedPopup.h"
#include "windows/panel/EncoderSpeedSource.h"
#include "windows/panel/FakeDeviceSource.h"
#include "windows/panel/FakeDisplaySource.h"
#include "windows/panel/HomeWindow.h"
#include "windows/panel/HomeWindowDelegate.h"
#include "windows/panel/MeasuredEncoderSpeed.h"
#include "platform/writer/VideoEncoderChooser.h"
#include "windows/panel/QualityNote.h"
#include "windows/panel/SegmentedControl.h"
#include "windows/panel/ShortcutSetup.h"
#include "platform/hotkeys/DesktopShortcuts.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <tuple>

namespace {

// Records each call with the settings the owner would read at that moment.
class RecordingDelegate final : public QObject, public HomeWindowDelegate {
public:
    QStringList calls;

    void homeStartRecording() override { calls << "start"; }
    void homeCameraChanged() override {
        // The values are read while the call runs, so a panel that told its owner before writing
        // the setting would log the old ones. "-" means that no camera is stored.
        calls << QStringLiteral("camera(on=%1,id=%2)").arg(Prefs::cameraOn() ? "true" : "false", Prefs::cameraID().value_or("-"));
    }
    void homeBubbleChanged() override {
        // The shape is logged as its raw value; the tests below rely on circle being 0 and wide
        // being 2.
        calls << QStringLiteral("bubble(shape=%1,size=%2)").arg(BubbleShapes::rawValue(Prefs::bubbleShape())).arg(Prefs::bubbleSize());
    }
    void homeOpenPermissions() override { calls << "permissions"; }
};

// In the pop-ups these devices are entries 2 and 3, behind the "off" entry and the separator.
const QList<CaptureDeviceInfo> cameras{{"cam-a", "Integrated Cam"}, {"cam-b", "USB Cam"}};
const QList<CaptureDeviceInfo> mics{{"mic-a", "Headset"}, {"mic-b", "Built-in"}};

// The user picking an item: the pop-up's selection changes, then its action runs.
void choose(QComboBox* popup, int index) {
    // setCurrentIndex() does not emit activated(), which Qt reserves for user interaction, so the
    // signal is sent by hand afterwards. The order matters, because a handler may read the current
    // entry.
    popup->setCurrentIndex(index);
    emit popup->activated(index);
}

void tapSegment(SegmentedControl* control, int index) {
    // A real click in the middle of the segment, so the control's own hit testing takes part.
    QTest::mouseClick(control, Qt::LeftButton, {}, control->segmentRect(index).center());
}

QStringList itemTitles(const QComboBox* popup) {
    QStringList titles;
    // A separator counts as an item and shows up as an empty title.
    for (int i = 0; i < popup->count(); ++i)
        titles << popup->itemText(i);
    return titles;
}

class HomeWindowTest : public ::testing::Test {
protected:
    // Runs before the test body, so a test can store settings first and then build a panel that
    // starts with them. If the assertion fails, the body is skipped.
    void SetUp() override {
        ASSERT_TRUE(m_dir.isValid());
        Prefs::useStoreFile(m_dir.filePath("settings.json"));
    }

    // By default two cameras, two microphones with "mic-b" as the default input, and displays 101
    // and 202 with the first as the main one.
    std::unique_ptr<HomeWindow> makePanel(QList<CaptureDeviceInfo> cams = cameras, QList<CaptureDeviceInfo> microphones = mics,
                                          std::optional<QString> defaultMic = QString("mic-b"),
                                          QList<DisplayInfo> displays = {{"", 101}, {"", 202}}, int main = 0) {
        // The fixture never deletes the sources. The two members only let a test change what the
        // newest panel sees, and a second makePanel() call redirects them.
        devices = new FakeDeviceSource(cams, microphones, defaultMic);
        screens = new FakeDisplaySource(displays, main);
        auto panel = std::make_unique<HomeWindow>(devices, screens, testWindows());
        panel->setHomeDelegate(&delegate);
        return panel;
    }

    // GoogleTest creates a new fixture for each test, so every test starts with an empty directory
    // and no stored settings.
    QTemporaryDir m_dir;
    FakeDeviceSource* devices = nullptr;
    FakeDisplaySource* screens = nullptr;
    // Outlives the panels, which are locals of the test bodies.
    RecordingDelegate delegate;
};

} // namespace

TEST_F(HomeWindowTest, BuildsTheListsFromDevicesAndSettings) {
    Prefs::setCameraID(QString("cam-b"));
    auto panel = makePanel();

    EXPECT_EQ(itemTitles(panel->cameraPopup()), (QStringList{"No camera", "", "Integrated Cam", "USB Cam"}));
    EXPECT_EQ(panel->cameraPopup()->currentIndex(), 3);
    EXPECT_EQ(itemTitles(panel->micPopup()), (QStringList{"No microphone", "", "Headset", "Built-in (default)"}));
    // No microphone is stored, so the default "mic-b" is selected: entry 2 + 1 = 3.
    EXPECT_EQ(panel->micPopup()->currentIndex(), 3);
    EXPECT_FALSE(panel->micPopup()->itemData(1).isValid()); // the separator stands for nothing
    EXPECT_EQ(panel->micPopup()->itemData(2).toString(), QString("mic-a"));
    EXPECT_EQ(itemTitles(panel->displayPopup()), (QStringList{"Display 1", "Display 2"}));
    // The item data holds the display's identifier, not its position.
    EXPECT_EQ(panel->displayPopup()->itemData(1).value<uint32_t>(), 202u);
    EXPECT_EQ(itemTitles(panel->qualityPopup()), (QStringList{"1080p · 30 fps", "1080p · 60 fps", "4K · 60 fps (HEVC)"}));
    // Nothing is stored yet, so this is the default quality.
    EXPECT_EQ(panel->qualityPopup()->currentIndex(), 1);
    EXPECT_EQ(panel->statusLabel()->text(), QString("Ready to record"));
    EXPECT_EQ(panel->hotKeyHint()->text(), QString("Ctrl+Alt+R start / stop   ·   Ctrl+Alt+P pause"));
    EXPECT_EQ(panel->windowTitle(), Brand::name);
    EXPECT_FALSE(panel->iconView()->pixmap().isNull());
}

TEST_F(HomeWindowTest, WithoutCamerasOnlyNoCameraAndTheSeparatorAreListed) {
    auto panel = makePanel({});
    EXPECT_EQ(itemTitles(panel->cameraPopup()), (QStringList{"No camera", ""}));
    // The setting stays on; no camera entry can be selected.
    EXPECT_TRUE(Prefs::cameraOn());
    // Looks at the data and not the index: an invalid value shows that the current entry carries
    // no camera identifier.
    EXPECT_FALSE(panel->cameraPopup()->currentData().isValid());
}

TEST_F(HomeWindowTest, PluggingADeviceInRebuildsTheListsAtOnce) {
    auto panel = makePanel({}, {}, std::nullopt);
    // Stored after the panel was built and not announced; it takes effect when the device change
    // rebuilds the list.
    Prefs::setCameraID(QString("cam-b"));
    // No event loop runs between this call and the checks, so the panel has to rebuild while the
    // source announces the change.
    devices->setDevices(cameras, mics, QString("mic-a"));
    EXPECT_EQ(itemTitles(panel->cameraPopup()), (QStringList{"No camera", "", "Integrated Cam", "USB Cam"}));
    EXPECT_EQ(panel->cameraPopup()->currentIndex(), 3);
    EXPECT_EQ(itemTitles(panel->micPopup()), (QStringList{"No microphone", "", "Headset (default)", "Built-in"}));
    EXPECT_EQ(panel->micPopup()->currentIndex(), 2);

    // Display changes take the same direct path. The second display is "Display 2" because
    // numbering follows the position, even next to a named one.
    screens->setDisplays({{"Left", 5}, {"", 6}, {"", 7}}, 0);
    EXPECT_EQ(itemTitles(panel->displayPopup()), (QStringList{"Left", "Display 2", "Display 3"}));
}

// Each control: what the user does, the settings afterwards, the delegate calls.
TEST_F(HomeWindowTest, EachActionWritesItsSettingAndTellsTheOwner) {
    struct Case {
        const char* what;
        std::function<void(HomeWindow&)> act;
        std::function<void()> check;
        QStringList calls;
    };
    // Each action moves its control away from the default, so a setting that was not written fails
    // the check. System audio starts off, while the countdown and click highlighting start on.
    // Display, microphone, switches and quality expect no delegate call; the owner hears only
    // about the two buttons, the camera and the bubble. The bubble calls show the changed value
    // next to the other one's default, as in shape=2 with size=1.
    const Case cases[] = {
        {"record button", [](HomeWindow& p) { p.recordButton()->click(); }, [] {}, {"start"}},
        {"permissions button", [](HomeWindow& p) { p.permissionsButton()->click(); }, [] {}, {"permissions"}},
        {"display", [](HomeWindow& p) { choose(p.displayPopup(), 1); }, [] { EXPECT_EQ(Prefs::displayID(), 202u); }, {}},
        {"camera", [](HomeWindow& p) { choose(p.cameraPopup(), 3); },
         [] {
             EXPECT_TRUE(Prefs::cameraOn());
             EXPECT_EQ(Prefs::cameraID(), QString("cam-b"));
         },
         {"camera(on=true,id=cam-b)"}},
        {"microphone", [](HomeWindow& p) { choose(p.micPopup(), 2); },
         [] {
             EXPECT_TRUE(Prefs::micOn());
             EXPECT_EQ(Prefs::micID(), QString("mic-a"));
         },
         {}},
        {"system audio", [](HomeWindow& p) { p.systemAudioSwitch()->click(); }, [] { EXPECT_TRUE(Prefs::systemAudio()); }, {}},
        {"countdown", [](HomeWindow& p) { p.countdownSwitch()->click(); }, [] { EXPECT_FALSE(Prefs::countdown()); }, {}},
        {"clicks", [](HomeWindow& p) { p.clicksSwitch()->click(); }, [] { EXPECT_FALSE(Prefs::showCursorClicks()); }, {}},
        {"quality", [](HomeWindow& p) { choose(p.qualityPopup(), 2); }, [] { EXPECT_EQ(Prefs::quality(), 2); }, {}},
        {"shape", [](HomeWindow& p) { tapSegment(p.shapeControl(), 2); },
         [] { EXPECT_EQ(Prefs::bubbleShape(), BubbleShape::wide); }, {"bubble(shape=2,size=1)"}},
        {"size", [](HomeWindow& p) { tapSegment(p.sizeControl(), 3); }, [] { EXPECT_EQ(Prefs::bubbleSize(), 3); },
         {"bubble(shape=0,size=3)"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case gets its own store, so no setting leaks into the next one. The directory is
        // declared before the panel and is therefore destroyed after it.
        QTemporaryDir dir;
        Prefs::useStoreFile(dir.filePath("settings.json"));
        delegate.calls.clear();
        auto panel = makePanel();
        c.act(*panel);
        c.check();
        // The log was cleared before the panel was built, so this also proves that building it and
        // setting the delegate trigger no call.
        EXPECT_EQ(delegate.calls, c.calls);
    }
}

TEST_F(HomeWindowTest, HotKeyHintNamesWhatIsBoundOrWhereToBindIt) {
    struct Case {
        HotKeyTexts texts;
        QString hint;
    };
    // Each bound key adds its part, and the dots between them appear only when both are there.
    // With neither bound, the hint points to the help text instead.
    const Case cases[] = {
        {{QString("Ctrl+Alt+R"), QString("Ctrl+Alt+P")}, "Ctrl+Alt+R start / stop   ·   Ctrl+Alt+P pause"},
        {{QString("Shift+F9"), std::nullopt}, "Shift+F9 start / stop"},
        {{std::nullopt, QString("Ctrl+Alt+P")}, "Ctrl+Alt+P pause"},
        {{}, "For hot keys, see lumora --help"},
    };
    auto panel = makePanel();
    panel->show();
    // Width hints depend on the final font and style, so the window has to be on screen before
    // they are measured.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.hint.toStdString());
        panel->setHotKeyTexts(c.texts);
        EXPECT_EQ(panel->hotKeyHint()->text(), c.hint);
        // 268 is the panel's width of 308 less an inset of 20 on each side.
        EXPECT_LE(panel->hotKeyHint()->sizeHint().width(), 268) << "the hint fits the panel on one line";
    }
}

namespace {
// A desktop's keyboard settings as the panel sees them; refuses to add where the real sway does.
class FakeDesktopShortcuts final : public DesktopShortcuts {
public:
    explicit FakeDesktopShortcuts(bool canAdd) : m_canAdd(canAdd) {}
    QString desktopName() const override { return m_canAdd ? QStringLiteral("GNOME") : QStringLiteral("sway"); }
    bool canAdd() const override { return m_canAdd; }
    std::optional<Error> add(const std::vector<DesktopShortcut>& shortcuts) override {
        if (!m_canAdd)
            return Error::lumora(QStringLiteral("no"));
        added = shortcuts;
        return std::nullopt;
    }
    std::vector<std::optional<QKeyCombination>> boundKeys(const std::vector<DesktopShortcut>& wanted) const override {
        std::vector<std::optional<QKeyCombination>> keys;
        for (const DesktopShortcut& shortcut : wanted) {
            std::optional<QKeyCombination> bound;
            for (const DesktopShortcut& a : added)
                if (a.command == shortcut.command)
                    bound = a.keys;
            keys.push_back(bound);
        }
        return keys;
    }
    QString instructions(const std::vector<DesktopShortcut>& shortcuts) const override {
        return QStringLiteral("bindsym … %1").arg(shortcuts.front().command);
    }
    std::vector<DesktopShortcut> added;

private:
    bool m_canAdd;
};

void clickDialogButton(QMessageBox* box, const QString& title) {
    for (QAbstractButton* button : box->buttons())
        if (button->text() == title) {
            button->click();
            return;
        }
    ADD_FAILURE() << "no button " << title.toStdString();
}
} // namespace

// Where the session binds no keys, the panel sets them up in the desktop's own settings with the
// person's go-ahead, and from then on names them like keys Lumora bound itself.
TEST_F(HomeWindowTest, SetsUpTheDesktopsShortcutsWithTheGoAheadAndThenShowsThemAsBound) {
    FakeDesktopShortcuts gnome(true);
    auto panel = makePanel();
    panel->setHotKeyTexts({});
    panel->setDesktopShortcuts(&gnome);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    ShortcutSetup* setup = panel->shortcutSetup();
    EXPECT_TRUE(setup->isVisible());
    EXPECT_FALSE(panel->hotKeyHint()->isVisible());

    setup->click();
    ASSERT_TRUE(setup->dialog());
    clickDialogButton(setup->dialog(), QStringLiteral("Cancel"));
    EXPECT_TRUE(gnome.added.empty()) << "nothing without the go-ahead";
    EXPECT_TRUE(setup->isVisible());

    setup->click();
    ASSERT_TRUE(setup->dialog());
    EXPECT_TRUE(setup->dialog()->text().contains(QStringLiteral("GNOME")));
    clickDialogButton(setup->dialog(), QStringLiteral("Add Shortcuts"));
    ASSERT_EQ(gnome.added.size(), 2u);
    EXPECT_TRUE(gnome.added[0].command.endsWith(QStringLiteral(" --toggle-recording")));
    EXPECT_TRUE(gnome.added[1].command.endsWith(QStringLiteral(" --toggle-pause")));
    EXPECT_EQ(panel->hotKeyHint()->text(), HomeWindow::hotKeyHintText(HotKeyTexts::preferred()));
    EXPECT_TRUE(panel->hotKeyHint()->isVisible());
    EXPECT_FALSE(setup->isVisible());

    // Keys a session grabs itself (the portal) are what the hint shows first.
    panel->setHotKeyTexts({QString("Shift+F9"), std::nullopt});
    EXPECT_EQ(panel->hotKeyHint()->text(), QStringLiteral("Shift+F9 start / stop"));
}

TEST_F(HomeWindowTest, WhereLumoraCannotEditTheDesktopsSettingsItShowsTheLinesToCopy) {
    FakeDesktopShortcuts sway(false);
    auto panel = makePanel();
    panel->setHotKeyTexts({});
    panel->setDesktopShortcuts(&sway);
    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    panel->shortcutSetup()->click();
    QMessageBox* box = panel->shortcutSetup()->dialog();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->informativeText().contains(QStringLiteral("--toggle-recording")));
    const QString shown = box->informativeText();
    QGuiApplication::clipboard()->clear();
    clickDialogButton(box, QStringLiteral("Copy Lines"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), shown) << "what is copied is what the dialog shows";
    EXPECT_TRUE(panel->shortcutSetup()->isVisible()) << "nothing is bound until the person adds the lines";
}

TEST_F(HomeWindowTest, ClickHighlightingUnavailableShowsOffCannotBeTurnedOnAndKeepsTheSetting) {
    // Stored explicitly, so the last check on the setting does not rest on a default.
    Prefs::setShowCursorClicks(true);
    auto panel = makePanel();
    ASSERT_TRUE(panel->clicksSwitch()->isChecked());
    EXPECT_TRUE(panel->clicksSwitch()->toolTip().isEmpty());

    panel->setClickHighlightingAvailable(false);
    // From here on the switch shows something other than the stored value, which stays true.
    EXPECT_FALSE(panel->clicksSwitch()->isChecked());
    EXPECT_FALSE(panel->clicksSwitch()->isEnabled());
    EXPECT_TRUE(panel->clicksSwitch()->toolTip().contains("Wayland"))
        << panel->clicksSwitch()->toolTip().toStdString();
    panel->clicksSwitch()->click(); // a disabled switch ignores the click
    // Simply copying the stored true into the switch would turn it on again; the refresh has to
    // respect the availability as well.
    Prefs::postPrefsChanged();      // the panel re-reads the settings
    EXPECT_FALSE(panel->clicksSwitch()->isChecked());
    EXPECT_TRUE(Prefs::showCursorClicks()) << "an X11 session later still highlights";

    // The switch returns to the stored value at once, without a settings notification.
    panel->setClickHighlightingAvailable(true);
    EXPECT_TRUE(panel->clicksSwitch()->isChecked());
    EXPECT_TRUE(panel->clicksSwitch()->isEnabled());
}

TEST_F(HomeWindowTest, NoCameraKeepsTheStoredCamera) {
    Prefs::setCameraID(QString("cam-a"));
    auto panel = makePanel();
    // Entry 0 changes the on/off setting alone. Clearing the identifier as well would lose the
    // user's camera.
    choose(panel->cameraPopup(), 0);
    EXPECT_FALSE(Prefs::cameraOn());
    EXPECT_EQ(Prefs::cameraID(), QString("cam-a"));
    choose(panel->cameraPopup(), 2);
    EXPECT_TRUE(Prefs::cameraOn());
    EXPECT_EQ(Prefs::cameraID(), QString("cam-a"));
    // The call for "off" still carries the identifier, so the owner must look at the on flag and
    // not at whether a camera is stored.
    EXPECT_EQ(delegate.calls, (QStringList{"camera(on=false,id=cam-a)", "camera(on=true,id=cam-a)"}));
}

TEST_F(HomeWindowTest, NoMicrophoneTurnsTheMicrophoneOffSilently) {
    Prefs::setMicID(QString("mic-a"));
    auto panel = makePanel();
    // As with the camera, the identifier is kept, but here the owner gets no call.
    choose(panel->micPopup(), 0);
    EXPECT_FALSE(Prefs::micOn());
    EXPECT_EQ(Prefs::micID(), QString("mic-a"));
    EXPECT_TRUE(delegate.calls.isEmpty());
}

TEST_F(HomeWindowTest, AShapeOutsideTheThreeStoresCircle) {
    // Starts from a shape other than circle, so the result below must come from a write and not
    // from the default.
    Prefs::setBubbleShape(BubbleShape::rounded);
    auto panel = makePanel();
    // -1 stands for no selected segment. Tapping a segment would report its own index, so the
    // state is set and the signal sent by hand.
    panel->shapeControl()->setSelectedSegment(-1);
    emit panel->shapeControl()->segmentTapped(-1);
    EXPECT_EQ(Prefs::bubbleShape(), BubbleShape::circle);
    EXPECT_EQ(delegate.calls, QStringList{"bubble(shape=0,size=1)"});
}

TEST_F(HomeWindowTest, CallsAreSkippedOnceTheOwnerIsGone) {
    auto panel = makePanel();
    {
        // Replaces the fixture's delegate and dies at the end of the block, while the panel still
        // refers to it.
        RecordingDelegate shortLived;
        panel->setHomeDelegate(&shortLived);
    }
    EXPECT_EQ(panel->homeDelegate(), nullptr);
    // The size goes from its default 1 to 0, so the write can be seen although nobody is told.
    tapSegment(panel->sizeControl(), 0);
    EXPECT_EQ(Prefs::bubbleSize(), 0); // the setting is still written
}

TEST_F(HomeWindowTest, SettingsNotificationResynchronisesAtOnce) {
    auto panel = makePanel();
    Prefs::setQuality(2);
    Prefs::setBubbleShape(BubbleShape::wide);
    Prefs::setBubbleSize(0);
    Prefs::setCountdown(false);
    Prefs::setCameraOn(false);
    // The setters are silent, which lets several settings change before one refresh; the panel
    // still shows the default quality.
    EXPECT_EQ(panel->qualityPopup()->currentIndex(), 1); // nothing announced yet
    Prefs::postPrefsChanged();
    EXPECT_EQ(panel->qualityPopup()->currentIndex(), 2);
    EXPECT_EQ(panel->shapeControl()->selectedSegment(), 2);
    EXPECT_EQ(panel->sizeControl()->selectedSegment(), 0);
    EXPECT_FALSE(panel->countdownSwitch()->isChecked());
    // The camera was switched off, so the "No camera" entry is selected.
    EXPECT_EQ(panel->cameraPopup()->currentIndex(), 0);
    // The bubble's shape can still be chosen while the camera is off.
    EXPECT_TRUE(panel->shapeControl()->isEnabled());
}

TEST_F(HomeWindowTest, ReloadKeepsAStaleDisplaySettingAndTheDefaultSelection) {
    Prefs::setDisplayID(202u);
    auto panel = makePanel();
    EXPECT_EQ(panel->displayPopup()->currentIndex(), 1);
    // No display has this identifier: the pop-up falls back to its first entry, but the stored
    // value must not be overwritten by that fallback, or a display that is only unplugged for a
    // while would be forgotten.
    Prefs::setDisplayID(999u);
    panel->reloadDisplays();
    EXPECT_EQ(panel->displayPopup()->currentIndex(), 0);
    EXPECT_EQ(Prefs::displayID(), 999u);
}

TEST_F(HomeWindowTest, SelectedScreenFollowsTheRebuiltList) {
    Prefs::setDisplayID(202u);
    // The main screen is index 2 and the stored display index 1, so a wrong fallback to the main
    // screen would show.
    auto panel = makePanel({}, {}, std::nullopt, {{"", 101}, {"", 202}, {"", 303}}, 2);
    EXPECT_EQ(panel->selectedScreenIndex(), 1);

    screens->setDisplays({{"", 101}, {"", 303}}, 1); // announced: list rebuilt, stored 202 matches nothing
    EXPECT_EQ(panel->selectedScreenIndex(), 0);      // the rebuilt list shows its first entry
    // In the rebuilt list 303 is at index 1; before the change it was at 2. The index therefore
    // has to come from the current list.
    Prefs::setDisplayID(303u);
    panel->reloadDisplays();
    EXPECT_EQ(panel->selectedScreenIndex(), 1);
}

TEST_F(HomeWindowTest, SelectedScreenWithAStaleTagOrAnEmptyList) {
    auto stale = makePanel({}, {}, std::nullopt, {{"", 101}, {"", 202}}, 1);
    choose(stale->displayPopup(), 0);
    // Kept aside because the next makePanel() call points the member at another source.
    FakeDisplaySource* staleScreens = screens;
    // With signals blocked the panel never hears of the change, so its pop-up still holds the tag
    // 101 while the source no longer knows it.
    staleScreens->blockSignals(true);
    staleScreens->setDisplays({{"", 555}, {"", 202}}, 1);
    EXPECT_EQ(stale->selectedScreenIndex(), 1) << "stale tag 101: the main screen";

    auto empty = makePanel({}, {}, std::nullopt, {}, -1);
    EXPECT_EQ(empty->displayPopup()->count(), 0);
    // Without any display the index is -1 and the screen is null, so callers have to handle both.
    EXPECT_EQ(empty->selectedScreenIndex(), -1);
    EXPECT_EQ(empty->selectedScreen(), nullptr);
    // The source gains two displays while the pop-up stays empty, so there is no tag to look up
    // and the main index 1 is used.
    screens->blockSignals(true);
    screens->setDisplays({{"", 7}, {"", 8}}, 1);
    EXPECT_EQ(empty->selectedScreenIndex(), 1) << "empty list: the main screen";
}

TEST_F(HomeWindowTest, Geometry) {
    auto panel = makePanel();
    struct Case {
        QRect available;
        QPoint origin;
    };
    // The panel sits 24 pixels from the top and right edges of the available area: x = 1920 - 24 -
    // 308 = 1588, and with a top bar y = 27 + 24 = 51. On the left-hand screen the right edge is
    // at 0, so x = -332.
    const Case cases[] = {
        {QRect(0, 0, 1920, 1080), QPoint(1588, 24)},
        {QRect(0, 27, 1920, 1053), QPoint(1588, 51)},     // a top bar
        {QRect(1920, 0, 2560, 1440), QPoint(4148, 24)},   // second screen on the right
        {QRect(-1280, 100, 1280, 900), QPoint(-332, 124)}, // screen on the left, lower
    };
    for (const Case& c : cases) {
        EXPECT_EQ(HomeWindow::originOn(c.available), c.origin);
        panel->positionOn(c.available);
        EXPECT_EQ(panel->pos(), c.origin);
    }

    panel->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(panel.get()));
    EXPECT_EQ(panel->width(), 308);
    // A lower limit only, as the height of the texts depends on the fonts installed.
    EXPECT_GE(panel->height(), 560);
    for (QWidget* popup : {static_cast<QWidget*>(panel->displayPopup()), static_cast<QWidget*>(panel->cameraPopup()),
                           static_cast<QWidget*>(panel->micPopup()), static_cast<QWidget*>(panel->qualityPopup())})
        EXPECT_EQ(popup->width(), 158);
    EXPECT_EQ(panel->shapeControl()->width(), 140);
    EXPECT_EQ(panel->sizeControl()->width(), 140);
    // A switch keeps its natural size; the layout must not stretch it.
    for (Switch* s : {panel->systemAudioSwitch(), panel->countdownSwitch(), panel->clicksSwitch()})
        EXPECT_EQ(s->size(), s->sizeHint());
    EXPECT_EQ(panel->recordButton()->width(), 268);
    EXPECT_EQ(panel->recordButton()->height(), 44);
    EXPECT_EQ(panel->iconView()->size(), QSize(38, 38));
    // Everything fits inside the insets, at the spacing between the rows.
    const auto frameOf = [&](QWidget* w) { return QRect(w->mapTo(panel.get(), QPoint()), w->size()); };
    const QRect icon = frameOf(panel->iconView());
    const QRect record = frameOf(panel->recordButton());
    const QRect hint = frameOf(panel->hotKeyHint());
    EXPECT_EQ(record.left(), 20);
    EXPECT_GE(icon.top(), 34);
    // QRect::bottom() is the last row inside the rectangle, hence the - 1: with a bottom of 71 and
    // a top of 88, 16 rows are free.
    EXPECT_GE(record.top() - icon.bottom() - 1, 16);
    EXPECT_EQ(hint.top() - record.bottom() - 1, 6);
    // The hint must not be squeezed below the height its text needs.
    EXPECT_GE(hint.height(), panel->hotKeyHint()->sizeHint().height());
    EXPECT_LE(frameOf(panel->quitButton()).bottom(), panel->height() - 14);
    // Closing only hides the panel.
    panel->close();
    EXPECT_FALSE(panel->isVisible());
}

// A long device name keeps its beginning and its end in the closed pop-up; the list and the
// tool-tip show it whole.
TEST_F(HomeWindowTest, LongDeviceNamesAreShortenedInTheMiddleOnlyWhereTheyDoNotFit) {
    const QString longMic = QStringLiteral("Logitech BRIO Ultra HD Webcam Analog Stereo Microphone");
    const QString longCam = QStringLiteral("Razer Kiyo Pro Ultra 4K Streaming Camera with Ring Light");
    auto panel =
        makePanel({{"cam-long", longCam}}, {{"mic-long", longMic}, {"mic-short", "Headset"}}, std::nullopt);
    // The setters do not refresh the panel, so reloadDevices() is needed to bring the long
    // microphone name into the closed pop-up.
    Prefs::setCameraOn(true);
    Prefs::setMicOn(true);
    Prefs::setMicID(QString("mic-long"));
    panel->reloadDevices();
    panel->show();

    struct Case {
        const char* what;
        QComboBox* popup;
        QString name;
    };
    for (const Case& c :
         {Case{"microphone", panel->micPopup(), longMic}, Case{"camera", panel->cameraPopup(), longCam}}) {
        SCOPED_TRACE(c.what);
        // shownText() belongs to ElidedPopup, hence the cast; the assertion stops the test before
        // a null pointer is used.
        auto* popup = qobject_cast<ElidedPopup*>(c.popup);
        ASSERT_NE(popup, nullptr);
        ASSERT_EQ(popup->currentText(), c.name) << "the item itself keeps the whole name";
        const QString shown = popup->shownText();
        EXPECT_NE(shown, c.name);
        // Position of the ellipsis character. The lower limit on it also catches -1, the result
        // when no ellipsis is found.
        const qsizetype dots = shown.indexOf(QChar(0x2026));
        ASSERT_GT(dots, 3) << shown.toStdString();
        // What stands before the ellipsis must be the start of the name, and what follows it must
        // be the end, so nothing but the middle is cut. For a text such as "Logitech…phone" the
        // ellipsis is at 8, and 14 - 8 - 1 = 5 characters remain behind it.
        EXPECT_TRUE(c.name.startsWith(shown.left(dots))) << shown.toStdString();
        EXPECT_TRUE(c.name.endsWith(shown.mid(dots + 1))) << shown.toStdString();
        EXPECT_GT(shown.size() - dots - 1, 3) << "the end of the name is kept too";
        EXPECT_EQ(popup->toolTip(), c.name);

        // The list has to be open, since its width is measured below; the closed pop-up is only
        // 158 pixels wide.
        popup->showPopup();
        EXPECT_EQ(popup->view()->textElideMode(), Qt::ElideNone);
        EXPECT_GE(popup->view()->width(), popup->fontMetrics().horizontalAdvance(c.name))
            << "the list shows it whole";
        popup->hidePopup();
    }

    // Looked up by identifier, so the test does not depend on the entry's position.
    choose(panel->micPopup(), panel->micPopup()->findData(QString("mic-short")));
    auto* mic = qobject_cast<ElidedPopup*>(panel->micPopup());
    // The same pop-up now holds a short name, so both the shown text and the tool-tip have to
    // follow the selection.
    EXPECT_EQ(mic->shownText(), QString("Headset")) << "a name that fits is shown as it is";
    EXPECT_EQ(mic->toolTip(), QString("Headset"));
}

namespace {

// Answers what the test sets; counts what the panel asks of it.
class ScriptedEncoderSpeed final : public EncoderSpeedSource {
public:
    std::map<std::tuple<int, int, int, int>, EncoderSpeed> answers;
    int measurements = 0;
    int stops = 0;

    std::optional<EncoderSpeed> known(const VideoEncoderSettings& s) const override {
        auto found = answers.find({int(s.codec), s.width, s.height, s.expectedSourceFrameRate});
        return found == answers.end() ? std::nullopt : std::optional(found->second);
    }
    void measure(const VideoEncoderSettings&) override { ++measurements; }
    void stopMeasuring() override { ++stops; }
    void answer(const VideoEncoderSettings& s, EncoderSpeed speed) {
        answers[{int(s.codec), s.width, s.height, s.expectedSourceFrameRate}] = speed;
        emit speedKnown();
    }
};

VideoEncoderSettings settingsOf(VideoCodec codec, int width, int height, int fps) {
    VideoEncoderSettings s;
    s.codec = codec;
    s.width = width;
    s.height = height;
    s.expectedSourceFrameRate = fps;
    return s;
}

} // namespace

TEST(QualityNote, SpeaksOnlyWhereTheComputerFallsShortOfTheRate) {
    const VideoEncoderSettings uhd = settingsOf(VideoCodec::HEVC, 3840, 2160, 60);
    const VideoEncoderSettings hd = settingsOf(VideoCodec::H264, 1920, 1080, 60);
    const struct {
        VideoEncoderSettings settings;
        std::optional<EncoderSpeed> speed;
        const char* expected;
    } cases[] = {
        {uhd, EncoderSpeed{QString(), 35.4}, "4K HEVC: about 35 fps on this computer"},
        {settingsOf(VideoCodec::HEVC, 3840, 2400, 60), EncoderSpeed{QString(), 20.6}, "4K HEVC: about 21 fps on this computer"},
        {hd, EncoderSpeed{QString(), 50}, "1080p H.264: about 50 fps on this computer"},
        {settingsOf(VideoCodec::H264, 1920, 1200, 30), EncoderSpeed{QString(), 20}, "1200p H.264: about 20 fps on this computer"},
        {hd, EncoderSpeed{QString(), 57.5}, ""}, // within 5 % of the rate: kept
        {hd, EncoderSpeed{QString(), 400}, ""},
        {uhd, EncoderSpeed{QStringLiteral("VAAPI"), std::nullopt}, ""},
        {uhd, EncoderSpeed{}, ""}, // measured, but no figure came of it
        {uhd, std::nullopt, ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QualityNote::text(c.settings, c.speed), QString::fromUtf8(c.expected)) << c.expected;
}

// The line under Quality follows the chosen quality and screen; it is measured only while the
// panel is up and given up when the panel goes (a take is about to start).
TEST_F(HomeWindowTest, TheQualityLineSaysWhatThisComputerKeepsOnceMeasured) {
    auto panel = makePanel();
    auto* speed = new ScriptedEncoderSpeed;
    panel->setEncoderSpeedSource(speed);
    choose(panel->qualityPopup(), 2);
    EXPECT_EQ(speed->measurements, 0) << "nothing is measured behind a hidden panel";
    EXPECT_TRUE(panel->qualityNote()->text().isEmpty());

    panel->show();
    EXPECT_EQ(speed->measurements, 1);
    const VideoEncoderSettings uhd = panel->selectedEncoderSettings();
    EXPECT_EQ(uhd.codec, VideoCodec::HEVC);
    EXPECT_EQ(uhd.expectedSourceFrameRate, 60);
    ASSERT_GT(uhd.width, 0);
    speed->answer(uhd, EncoderSpeed{QString(), 35.2});
    EXPECT_EQ(panel->qualityNote()->text(), QualityNote::text(uhd, EncoderSpeed{QString(), 35.2}));
    EXPECT_TRUE(panel->qualityNote()->text().endsWith("about 35 fps on this computer"));
    EXPECT_FALSE(panel->qualityNote()->isElided());

    const int below = panel->countdownSwitch()->mapTo(panel.get(), QPoint()).y();
    choose(panel->qualityPopup(), 0);
    EXPECT_TRUE(panel->qualityNote()->text().isEmpty()) << "1080p at 30 fps is not measured yet";
    EXPECT_EQ(speed->measurements, 2);
    speed->answer(panel->selectedEncoderSettings(), EncoderSpeed{QString(), 300});
    EXPECT_TRUE(panel->qualityNote()->text().isEmpty()) << "kept: nothing to say";
    EXPECT_EQ(panel->countdownSwitch()->mapTo(panel.get(), QPoint()).y(), below) << "nothing below the line moves";

    choose(panel->qualityPopup(), 2);
    EXPECT_EQ(speed->measurements, 2) << "known figures are not measured again";
    EXPECT_FALSE(panel->qualityNote()->text().isEmpty());
    panel->hide();
    EXPECT_GE(speed->stops, 1);
}

// The machine's own source: a real calibration encode on this computer's CPU, kept in the
// cache file for the next run; the last take's pace, once there is one, before either.
TEST(MeasuredEncoderSpeedTest, MeasuresOnceKeepsTheFigureAndPrefersTheLastTake) {
    QTemporaryDir dir;
    const QString file = dir.filePath("encoder-speed.json");
    const auto cpuOnly = [](VideoCodec codec) { return std::vector<VideoEncoderCandidate>{softwareEncoder(codec)}; };
    const VideoEncoderSettings hevc = [] {
        VideoEncoderSettings s = settingsOf(VideoCodec::HEVC, 640, 360, 60);
        s.averageBitRate = 640 * 360 * 60 * 0.07;
        s.maxKeyFrameInterval = 120;
        return s;
    }();

    auto chooser = std::make_shared<VideoEncoderChooser>(cpuOnly);
    MeasuredEncoderSpeed speed(chooser, EncoderSpeedCache(file));
    QSignalSpy known(&speed, &EncoderSpeedSource::speedKnown);
    EXPECT_FALSE(speed.known(hevc));
    speed.measure(hevc);
    ASSERT_TRUE(known.wait(60'000));
    const std::optional<EncoderSpeed> measured = speed.known(hevc);
    ASSERT_TRUE(measured && measured->framesPerSecond);
    EXPECT_TRUE(measured->hardware.isEmpty());
    EXPECT_GT(*measured->framesPerSecond, 1.0);

    // The next run reads it back instead of measuring again.
    MeasuredEncoderSpeed nextRun(std::make_shared<VideoEncoderChooser>(cpuOnly), EncoderSpeedCache(file));
    QSignalSpy nextKnown(&nextRun, &EncoderSpeedSource::speedKnown);
    nextRun.measure(hevc);
    ASSERT_TRUE(nextKnown.wait(60'000));
    EXPECT_EQ(nextRun.known(hevc), measured);

    chooser->noteTakeThroughput(hevc, 12.5);
    EXPECT_EQ(speed.known(hevc), (EncoderSpeed{QString(), 12.5}));

    // What libx264 keeps anywhere is not measured at all.
    const VideoEncoderSettings hd = settingsOf(VideoCodec::H264, 1920, 1080, 60);
    EXPECT_FALSE(MeasuredEncoderSpeed::worthMeasuring(hd));
    EXPECT_TRUE(MeasuredEncoderSpeed::worthMeasuring(settingsOf(VideoCodec::H264, 2560, 1440, 60)));
    speed.measure(hd);
    EXPECT_FALSE(known.wait(300));
    EXPECT_FALSE(speed.known(hd));
}
