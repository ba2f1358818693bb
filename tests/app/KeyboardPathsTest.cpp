// Every window used from the keyboard alone, on Qt's offscreen platform: which keys reach
// which action, and what screen readers are told about the controls without text.
#include "platform/desktop/FreedesktopTrash.h"
#include "platform/playback/PlaybackEngine.h"
#include "platform/permissions/FakePermissionService.h"
#include "settings/Prefs.h"
#include "ui/UI.h"
#include "windows/overlays/CountdownWindow.h"
#include "windows/overlays/RecordingBar.h"
#include "windows/panel/FakeDeviceSource.h"
#include "windows/panel/FakeDisplaySource.h"
#include "windows/panel/HomeWindow.h"
#include "windows/panel/HomeWindowDelegate.h"
#include "windows/panel/SegmentedControl.h"
#include "windows/permissions/PermissionsWindow.h"
#include "windows/review/PlayerView.h"
#include "windows/review/ReviewWindow.h"
#include "windows/review/Scrubber.h"

#include "../windows/review/ReviewFakes.h"
#include "TestMovies.h"
#include "TestWindows.h"
#include "WaitFor.h"

#include <QAccessible>
#include <QApplication>
#include <QComboBox>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace {

// Presses synthetic keys in real windows and compares what changed with a line of expected text.
// The fixture builds each window together with a function that prints its state, and a Scene
// carries both along with the objects the window depends on; for the panel, the delegate calls are
// logged as words in order. The table test sends a row's keys to whatever has the keyboard at that
// moment, while the other two tests walk the Tab order and query the accessibility interfaces.
// Settings are process-wide, so the store file has to be chosen before a window is built.
class RecordingDelegate final : public QObject, public HomeWindowDelegate {
public:
    QStringList calls;
    void homeStartRecording() override { calls << "start"; }
    void homeCameraChanged() override { calls << "camera"; }
    void homeBubbleChanged() override { calls << "bubble"; }
    void homeOpenPermissions() override { calls << "permissions"; }
};

// A window set up for one row, and what its state says about the keys pressed.
struct Scene {
    // Not owned through this pointer: an entry of keep owns the window, so it is good only as long
    // as the Scene.
    QWidget* window = nullptr;
    // Reads the state afresh at each call, so that a wait can poll it until the expected text
    // appears.
    std::function<QString()> outcome;
    // Owners with their types erased; a shared_ptr<void> made from a typed one still runs the
    // right destructor. Being the last member it is destroyed first, so a delegate or exporter
    // captured by outcome is still alive while the window is torn down.
    std::vector<std::shared_ptr<void>> keep;
};

// False when the window does not become active within Qt's default timeout. Callers assert on the
// result, because QApplication::focusWidget() is null while no window of the application is
// active, and the keys would have no target.
bool showActive(QWidget* window) {
    window->show();
    window->activateWindow();
    return QTest::qWaitForWindowActive(window);
}

class KeyboardPathsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come first: an invalid QTemporaryDir returns empty paths, and the two
        // redirections below would then point nowhere useful.
        ASSERT_TRUE(m_dir.isValid());
        Prefs::useStoreFile(m_dir.filePath("settings.json"));
        // Moves the XDG data directory into the temporary one as well, so that code looking it up
        // stays out of the user's own data.
        qputenv("XDG_DATA_HOME", m_dir.filePath("data").toUtf8());
    }

    // The panel gets its delegate as a raw pointer, so the delegate is kept in the Scene beside
    // the window. The outcome joins the logged calls with commas and prints booleans as 0 or 1:
    // one "start" call with untouched settings gives "calls=start systemAudio=0 shape=0 shown".
    Scene panel() {
        auto delegate = std::make_shared<RecordingDelegate>();
        auto window = std::make_shared<HomeWindow>(new FakeDeviceSource({}, {}, std::nullopt),
                                                   new FakeDisplaySource({{"", 101}}, 0), testWindows());
        window->setHomeDelegate(delegate.get());
        HomeWindow* w = window.get();
        return {w,
                [w, delegate] {
                    return QStringLiteral("calls=%1 systemAudio=%2 shape=%3 %4")
                        .arg(delegate->calls.join(','))
                        .arg(Prefs::systemAudio())
                        .arg(BubbleShapes::rawValue(Prefs::bubbleShape()))
                        .arg(w->isVisible() ? "shown" : "hidden");
                },
                {std::shared_ptr<void>(delegate), std::shared_ptr<void>(window)}};
    }

    // The window is handed the fake service by reference, so the service is kept alive in the
    // Scene too. The outcome tells a window that was merely closed ("onboarded=0 hidden") from one
    // that was completed ("onboarded=1 hidden").
    Scene permissions() {
        auto service = std::make_shared<FakePermissionService>();
        auto window = std::make_shared<PermissionsWindow>(*service, testWindows());
        PermissionsWindow* w = window.get();
        return {w,
                [w] {
                    return QStringLiteral("onboarded=%1 %2")
                        .arg(Prefs::onboarded())
                        .arg(w->isVisible() ? "shown" : "hidden");
                },
                {std::shared_ptr<void>(window), std::shared_ptr<void>(service)}};
    }

    // The outcome stays "counting" until the callback runs. The text sits in a shared QString
    // because that callback fires after this function has returned.
    Scene countdown() {
        auto window = std::make_shared<CountdownWindow>(QGuiApplication::primaryScreen(), testWindows());
        auto result = std::make_shared<QString>(QStringLiteral("counting"));
        // Set ahead of run(), so that the count starts with this interval and a key press, not the
        // count running out, ends it.
        window->setTickInterval(60'000);
        window->run(3, [result](bool cancelled) {
            *result = cancelled ? QStringLiteral("cancelled") : QStringLiteral("done");
        });
        return {window.get(),
                [result] { return *result; },
                {std::shared_ptr<void>(window), std::shared_ptr<void>(result)}};
    }

    // The movie is made at the first call in a test and reused by later ones, since the directory
    // lasts for the whole test.
    Scene review() {
        const QString path = m_dir.filePath(QStringLiteral("Lumora take.mov"));
        if (!QFile::exists(path)) {
            // makeMovie() reports success with an empty string. EXPECT is used because a gtest
            // ASSERT cannot stand in a function that returns a value.
            EXPECT_TRUE(testmovies::makeMovie(path, testmovies::MovieSpec{.seconds = 2.0}).isEmpty());
        }
        auto exporter = std::make_shared<ScriptedExporter>();
        // The clipboard, the revealer and the exporter are test doubles, but the trash is the real
        // implementation: a deletion that went through would move the movie and turn "file=kept"
        // into "file=gone". The audio factory returns null, so playback gets no output device.
        ReviewServices services{DesktopServices{std::make_shared<RecordingClipboard>(),
                                                std::make_shared<RecordingRevealer>(),
                                                std::make_shared<FreedesktopTrash>()},
                                exporter, [] { return std::unique_ptr<AudioOutput>(); }};
        auto window = std::make_shared<ReviewWindow>(path, services);
        ReviewWindow* w = window.get();
        return {w,
                [w, exporter, path] {
                    return QStringLiteral("exports=%1 trimming=%2 playing=%3 file=%4 %5")
                        .arg(exporter->requests.size())
                        .arg(w->playerView()->isTrimming())
                        .arg(w->player()->isPlaying())
                        .arg(QFile::exists(path) ? "kept" : "gone")
                        .arg(w->isVisible() ? "shown" : "hidden");
                },
                {std::shared_ptr<void>(window), std::shared_ptr<void>(exporter)}};
    }

    // Holds the settings files, the data directory and the movie. It is removed with the fixture,
    // after the Scenes, which are locals of the test body.
    QTemporaryDir m_dir;
};

// Each row is one window, an optional preparation, a key sequence and the complete outcome
// afterwards. Comparing the whole text also catches side effects, such as a key that starts a
// recording and changes a setting as well.
TEST_F(KeyboardPathsTest, KeysReachTheirActions) {
    using Keys = QList<QKeyCombination>;
    // Returns n Tab presses, to which a row appends its final key: tab(4) << Space is four Tabs
    // and then Space.
    const auto tab = [](int n) {
        Keys keys;
        for (int i = 0; i < n; ++i)
            keys << QKeyCombination(Qt::Key_Tab);
        return keys;
    };
    struct Row {
        const char* window;
        std::function<void(Scene&)> prepare; // may be empty
        Keys keys;
        QString expected;
    };
    // The Tab counts start from the record button, which has the focus when the panel opens. Four
    // Tabs pass the display, camera and microphone lists and land on the system audio switch,
    // where Space turns it on. A fifth lands on the shape control: Right moves the shape from 0 to
    // 1 with one "bubble" call, while Return there still starts a recording. Inserting a control
    // before these shifts the counts.
    const Row rows[] = {
        {"panel", {}, {Qt::Key_Return}, "calls=start systemAudio=0 shape=0 shown"},
        {"panel", {}, {Qt::Key_Backtab, Qt::Key_Return}, "calls=permissions systemAudio=0 shape=0 shown"},
        {"panel", {}, tab(4) << QKeyCombination(Qt::Key_Space), "calls= systemAudio=1 shape=0 shown"},
        {"panel", {}, tab(5) << QKeyCombination(Qt::Key_Right), "calls=bubble systemAudio=0 shape=1 shown"},
        {"panel", {}, tab(5) << QKeyCombination(Qt::Key_Return), "calls=start systemAudio=0 shape=0 shown"},
        {"panel", {}, {Qt::Key_Escape}, "calls= systemAudio=0 shape=0 hidden"},
        {"permissions", {}, {Qt::Key_Return}, "onboarded=1 hidden"},
        {"permissions", {}, {Qt::Key_Escape}, "onboarded=0 hidden"},
        {"permissions", {}, {Qt::Key_Tab, Qt::Key_Return}, "onboarded=0 hidden"},
        {"countdown", {}, {Qt::Key_Escape}, "cancelled"},
        {"review", {}, {Qt::Key_Return}, "exports=1 trimming=0 playing=0 file=kept shown"},
        {"review", {}, {Qt::Key_Space}, "exports=0 trimming=0 playing=1 file=kept shown"},
        {"review",
         [](Scene& s) { static_cast<ReviewWindow*>(s.window)->trimTapped(); },
         {Qt::Key_Escape},
         "exports=0 trimming=0 playing=0 file=kept shown"},
        {"review",
         [](Scene& s) { static_cast<ReviewWindow*>(s.window)->deleteTapped(); },
         {Qt::Key_Escape},
         "exports=0 trimming=0 playing=0 file=kept shown"},
    };
    for (const Row& row : rows) {
        const QString window = QString::fromLatin1(row.window);
        // Only the first key is named in the trace, so rows that begin with Tab are told apart by
        // their expected text.
        SCOPED_TRACE(
            QStringLiteral("%1: %2").arg(window, QKeySequence(row.keys.value(0)).toString()).toStdString() +
            " … " + row.expected.toStdString());
        // A new store file per row, named after the row's index, and chosen before the window is
        // built. Otherwise the systemAudio=1 left by one panel row would show up in the next.
        Prefs::useStoreFile(m_dir.filePath(QStringLiteral("settings-%1.json").arg(&row - rows)));
        Scene scene = window == "panel"         ? panel()
                      : window == "permissions" ? permissions()
                      : window == "countdown"   ? countdown()
                                                : review();
        // The countdown is left out because run() has already started it and its keys are sent
        // straight to the window, whatever has the focus.
        if (window != "countdown") {
            ASSERT_TRUE(showActive(scene.window));
        }
        if (row.prepare)
            row.prepare(scene);
        // The target is looked up again for each key, since a Tab moves the focus and a key can
        // open or close a sheet. A modal window comes before the focus widget, so Escape reaches
        // an open sheet and not the window behind it.
        for (QKeyCombination key : row.keys) {
            QWidget* target = QApplication::activeModalWidget();
            if (!target)
                target = window == "countdown" ? scene.window : QApplication::focusWidget();
            ASSERT_TRUE(target) << "nothing has the keyboard";
            QTest::keyClick(target, key.key(), key.keyboardModifiers());
        }
        // Polls, because an action may finish only after the event loop has run. On failure the
        // state read last is printed beside the expected text.
        EXPECT_TRUE(waitFor([&] { return scene.outcome() == row.expected; }, std::chrono::seconds(3)))
            << scene.outcome().toStdString();
        // A sheet still open here would also take the keys meant for the next row.
        EXPECT_FALSE(QApplication::activeModalWidget()) << "a sheet was left open";
    }
}

// Walks the whole focus chain once, from the record button to the end and round to the button
// above it. The Tab counts in the key table rest on this order.
TEST_F(KeyboardPathsTest, PanelTabsThroughItsControlsInReadingOrder) {
    Scene scene = panel();
    auto* w = static_cast<HomeWindow*>(scene.window);
    ASSERT_TRUE(showActive(w));
    EXPECT_EQ(QApplication::focusWidget(), w->recordButton()) << "Enter starts a recording right away";
    const QList<QWidget*> expected{w->displayPopup(),      w->cameraPopup(),     w->micPopup(),
                                   w->systemAudioSwitch(), w->shapeControl(),    w->sizeControl(),
                                   w->qualityPopup(),      w->countdownSwitch(), w->clicksSwitch(),
                                   w->recordingsButton(),  w->quitButton()};
    // Each press goes to the widget that has the focus now, so one wrong stop makes the following
    // ones fail too; the first mismatch is the one to look at.
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), next) << next->accessibleName().toStdString();
    }
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    // This button is recognised by its accessible name. The next Tab wraps round to the
    // permissions button, the same one that Backtab reaches from the record button.
    EXPECT_EQ(QApplication::focusWidget()->accessibleName(), QStringLiteral("Close"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w->permissionsButton()) << "round to the top";
}

TEST_F(KeyboardPathsTest, ScreenReadersHearANameForEveryControlWithoutText) {
    const auto nameOf = [](QObject* o) {
        QAccessibleInterface* a11y = QAccessible::queryAccessibleInterface(o);
        return a11y ? a11y->text(QAccessible::Name) : QString();
    };
    Scene home = panel();
    auto* w = static_cast<HomeWindow*>(home.window);
    struct Named {
        QObject* control;
        QString name;
    };
    QList<Named> expected{{w->permissionsButton(), "Permissions"},
                          {w->recordButton(), "Start Recording"},
                          {w->systemAudioSwitch(), "System audio"},
                          {w->countdownSwitch(), "3-2-1 countdown"},
                          {w->shapeControl(), "Shape"},
                          {w->sizeControl(), "Size"}};
    RecordingBar bar(QGuiApplication::primaryScreen(), testWindows());
    // Named without what the parentheses of their tool-tips add (a shortcut, where the take goes).
    const QStringList barNames{"Stop & save", "Pause", "Restart", "Show / hide camera", "Discard"};
    QStringList named;
    for (IconButton* button : bar.findChildren<IconButton*>())
        named << nameOf(button);
    named.sort();
    QStringList sortedBar = barNames;
    sortedBar.sort();
    EXPECT_EQ(named, sortedBar);

    Scene rev = review();
    auto* r = static_cast<ReviewWindow*>(rev.window);
    expected << Named{r->playerView()->playButton(), "Play"}
             << Named{r->playerView()->scrubber(), "Playback position, seconds"}
             << Named{r->exportButton(), "Export MP4"};
    for (const Named& n : expected)
        EXPECT_EQ(nameOf(n.control), n.name) << n.control->metaObject()->className();
    // A pop-up list's name is its choice; its row's label is tied to it as its label.
    for (auto [popup, label] :
         {std::pair{w->displayPopup(), "Screen"}, std::pair{w->micPopup(), "Microphone"}}) {
        QStringList labels;
        for (const auto& [other, relation] :
             QAccessible::queryAccessibleInterface(popup)->relations(QAccessible::Label))
            labels << other->text(QAccessible::Name);
        EXPECT_EQ(labels, QStringList{label});
    }

    // Every icon-only button of every window has a name and a tool-tip.
    Scene perm = permissions();
    for (QWidget* window : {home.window, perm.window, static_cast<QWidget*>(&bar), rev.window})
        for (QAbstractButton* button : window->findChildren<QAbstractButton*>())
            if (button->text().isEmpty() && !button->isCheckable()) { // switches are named by their rows
                EXPECT_FALSE(nameOf(button).isEmpty()) << window->metaObject()->className();
                EXPECT_FALSE(button->toolTip().isEmpty()) << window->metaObject()->className();
            }

    // The switches say whether they are on; the segments are radio buttons, one of them checked.
    Prefs::setCountdown(true);
    w->syncFromPrefs();
    QAccessibleInterface* countdown = QAccessible::queryAccessibleInterface(w->countdownSwitch());
    EXPECT_TRUE(countdown->state().checkable);
    EXPECT_TRUE(countdown->state().checked);
    QAccessibleInterface* shape = QAccessible::queryAccessibleInterface(w->shapeControl());
    ASSERT_EQ(shape->childCount(), 3);
    EXPECT_EQ(shape->text(QAccessible::Value), QStringLiteral("Circle"));
    QStringList segments;
    for (int i = 0; i < shape->childCount(); ++i) {
        QAccessibleInterface* segment = shape->child(i);
        EXPECT_EQ(segment->role(), QAccessible::RadioButton);
        EXPECT_EQ(segment->state().checked, i == 0);
        EXPECT_EQ(shape->indexOfChild(segment), i);
        segments << segment->text(QAccessible::Name);
    }
    EXPECT_EQ(segments, (QStringList{"Circle", "Rounded square", "Wide 16:9"}));
    // A screen reader pressing a segment chooses it, as a click does.
    shape->child(2)->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(Prefs::bubbleShape(), BubbleShape::wide);
    EXPECT_EQ(shape->text(QAccessible::Value), QStringLiteral("Wide 16:9"));
}

} // namespace
