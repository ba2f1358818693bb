#include "FakeAppEnvironment.h"
#include "WaitFor.h"

#include "app/AppDelegate.h"
#include "settings/Prefs.h"
#include "settings/PrefsNotifier.h"
#include "ui/Brand.h"

#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

using State = RecordingEngine::State;

// Gives each test a controller, its fake environment and a temporary folder that holds the
// settings and the recordings. A test sets its preferences and the fake's switches first, then
// calls launch(), then acts.
class AppDelegateFlow : public ::testing::Test {
protected:
    // The settings path and the folders are in place before the controller is built, so even its
    // constructor sees them. Some tests call this again halfway to get a fresh fake and
    // controller; the temporary folder stays the same, and so does the settings path.
    void SetUp() override {
        Prefs::useStoreFile(dir.filePath("settings.json"));
        qputenv("XDG_VIDEOS_DIR", QFile::encodeName(dir.filePath("Videos")));
        qputenv("HOME", QFile::encodeName(dir.path()));
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
    }
    void launch() {
        // Marks the first run as done, so the permissions window doesn't open by itself. The test
        // of the first launch skips this helper for that reason.
        Prefs::setOnboarded(true);
        app->applicationDidFinishLaunching();
    }
    // Looked up at each call, because several tests replace env and a kept reference would then
    // point at the earlier fake's recorder.
    FakeRecorder& recorder() { return *env->recorder; }
    // Runs the deferred clean-ups the controller posts to itself.
    void settle() { QCoreApplication::processEvents(); }

    // From idle to recording, through the countdown.
    void startRecording() {
        // A failed ASSERT in here leaves only this helper; the calling test runs on.
        app->toggleRecording();
        ASSERT_TRUE(env->countdownDone);
        // The callback is taken out before it is called, so a later check of countdownDone can't
        // mistake the used one for a new countdown. The argument says whether the countdown was
        // cancelled: false means it ran to its end.
        std::exchange(env->countdownDone, nullptr)(false);
        ASSERT_TRUE(recorder().pendingStart);
        recorder().finishStart();
        settle();
        ASSERT_EQ(recorder().state(), State::recording);
    }
    std::vector<QString> titles(const std::vector<MenuEntry>& entries) {
        std::vector<QString> out;
        // Separators become "-", so that one list comparison covers both the order and the
        // grouping of a menu.
        for (const MenuEntry& e : entries)
            out.push_back(e.isSeparator() ? QStringLiteral("-") : e.title);
        return out;
    }
    // Returns a reference into the list that was passed. Calling it on a temporary menu works as
    // long as the entry is used within the same expression, as in entry(menu(), title).action().
    const MenuEntry& entry(const std::vector<MenuEntry>& entries, const QString& title) {
        for (const MenuEntry& e : entries)
            if (e.title == title)
                return e;
        // Static, so that the reference is still valid after a failed search; the failure is
        // recorded and the test goes on.
        static MenuEntry none;
        ADD_FAILURE() << "no entry " << title.toStdString();
        return none;
    }

    // Members are destroyed from the last to the first: the controller goes before the fixture's
    // hold on the environment, and the folder goes last.
    QTemporaryDir dir;
    std::shared_ptr<FakeAppEnvironment> env;
    std::unique_ptr<AppDelegate> app;
};

TEST_F(AppDelegateFlow, FirstLaunchShowsPanelBubblePermissionsAndRegistersTheHotKeys) {
    app->applicationDidFinishLaunching(); // empty store: not onboarded, camera on
    EXPECT_TRUE(env->panel->visible);
    EXPECT_TRUE(env->bubble->visible);
    EXPECT_TRUE(env->log.has("bubble.show <default>"));
    EXPECT_TRUE(env->log.has("permissions.show"));
    // Activation has to be the last step of the launch, after the windows have been shown.
    EXPECT_EQ(env->log.lines.back(), "activate");
    // The hot keys are stored under their numbers, which start at 1: 1 starts and stops, 2 pauses
    // and resumes.
    ASSERT_EQ(env->hotKeys.size(), 2u);
    EXPECT_EQ(env->hotKeys[1].keys, Qt::CTRL | Qt::ALT | Qt::Key_R);
    EXPECT_EQ(env->hotKeys[2].keys, Qt::CTRL | Qt::ALT | Qt::Key_P);
    EXPECT_EQ(env->statusLook, (StatusItemLook{QString(), "record.circle", std::nullopt}));
    ASSERT_EQ(env->mainMenu.size(), 3u);
    EXPECT_EQ(titles(env->mainMenu[1].entries),
              (std::vector<QString>{"Start / Stop Recording  (Ctrl+Alt+R)", "Pause / Resume  (Ctrl+Alt+P)", "-",
                                    "Show Control Panel", "Open Recordings Folder"}));
    EXPECT_EQ(entry(env->mainMenu[0].entries, "Quit Lumora").shortcut, QKeySequence(Qt::CTRL | Qt::Key_Q));
}

TEST_F(AppDelegateFlow, SettingsThatCannotBeSavedAreToldOnceWithoutBlocking) {
    launch();
    Prefs::useStoreFile(QStringLiteral("/proc/lumora-nowhere/settings.json")); // no folder can be made there
    // Two failing saves in a row, to show that they lead to a single notice.
    Prefs::setQuality(2);
    Prefs::setCountdown(false);
    EXPECT_TRUE(env->notices.empty()) << "not from inside the setter";
    // The notice is posted, not given inside the setter, so it appears only once events are
    // processed.
    settle();
    ASSERT_EQ(env->notices.size(), 1u);
    EXPECT_EQ(env->notices.front().first, "Settings can't be saved");
    EXPECT_TRUE(env->notices.front().second.contains("/proc/lumora-nowhere/settings.json"));
    EXPECT_TRUE(env->alerts.empty());
    EXPECT_EQ(Prefs::quality(), 2) << "the change holds for this run";
}

TEST_F(AppDelegateFlow, SoundThatIsNotThereIsLeftOutOfTheTakeAndToldOnce) {
    const struct {
        const char* what;
        std::optional<QString> savedMic;
        bool serverAvailable;
        bool micOn, systemAudio;
        std::optional<QString> micID;
        const char* notice; // part of the one notice's text; nullptr: none
    } cases[] = {
        {"saved microphone connected", "alsa_input.usb", true, true, true, "alsa_input.usb", nullptr},
        {"no saved microphone", std::nullopt, true, true, true, std::nullopt, nullptr},
        {"saved microphone gone: the default one, named", "alsa_input.gone", true, true, true, std::nullopt,
         "(alsa_input.gone) isn't connected, so Lumora records with \u201CBuilt-in Audio\u201D"},
        {"no sound server: video only", "alsa_input.usb", false, false, false, "alsa_input.usb",
         "No sound server is running"},
    };
    // Each case gets its own fake and controller, since the notice is given once per controller
    // and would otherwise be used up by an earlier case.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
        env->sound.serverAvailable = c.serverAvailable;
        Prefs::setMicOn(true);
        Prefs::setSystemAudio(true);
        Prefs::setMicID(c.savedMic);
        Prefs::setCountdown(false);
        launch();
        // The second take shows that the missing sound is left out again but not announced again.
        for (int take = 0; take < 2; ++take) {
            app->toggleRecording();
            ASSERT_TRUE(recorder().pendingStart);
            EXPECT_EQ(recorder().lastOptions.micOn, c.micOn);
            EXPECT_EQ(recorder().lastOptions.systemAudio, c.systemAudio);
            // With the microphone off the ID isn't compared, so the value in the last case has no
            // effect.
            if (c.micOn) {
                EXPECT_EQ(recorder().lastOptions.micID, c.micID);
            }
            recorder().finishStart();
            settle();
            // Discarding brings the controller back to idle without a file, but only after the
            // recorder's cancel callback has run; without that call the second take would be
            // ignored as busy.
            app->barDiscard();
            std::exchange(recorder().pendingCancel, nullptr)();
            settle();
        }
        EXPECT_TRUE(env->alerts.empty()) << "nothing blocks the take";
        ASSERT_EQ(env->notices.size(), c.notice ? 1u : 0u) << "told once, not at every take";
        if (c.notice) {
            EXPECT_TRUE(env->notices.front().second.contains(QString::fromUtf8(c.notice)))
                << env->notices.front().second.toStdString();
        }
        // The replacement goes into the options of the take only. The preference stays, so the
        // saved microphone is used again once it is connected.
        EXPECT_EQ(Prefs::micID(), c.savedMic) << "the saved choice is kept";
        EXPECT_TRUE(Prefs::micOn());
    }
}

// A desktop that binds late, or binds other keys than asked for (the shortcuts portal), is
// followed by the menu, the panel's hint and the bar's tool-tips.
TEST_F(AppDelegateFlow, HotKeysBoundLaterAreNamedByMenuPanelAndBar) {
    // No triggers at all stands for a desktop that has not bound anything yet: the menu titles
    // then carry no keys in brackets.
    env->triggers.clear();
    launch();
    EXPECT_EQ(titles(env->mainMenu[1].entries)[0], "Start / Stop Recording");
    EXPECT_EQ(titles(env->mainMenu[1].entries)[1], "Pause / Resume");
    EXPECT_EQ(env->panel->hotKeys, HotKeyTexts{});
    ASSERT_TRUE(env->hotKeysChanged);

    // Only the first hot key is bound here, so only the first title gains a suffix. This shows
    // that the two keys are followed separately.
    env->triggers = {{1, QStringLiteral("Shift+F9")}};
    env->hotKeysChanged();
    EXPECT_EQ(titles(env->mainMenu[1].entries)[0], "Start / Stop Recording  (Shift+F9)");
    EXPECT_EQ(titles(env->mainMenu[1].entries)[1], "Pause / Resume");
    const HotKeyTexts stopOnly{QStringLiteral("Shift+F9"), std::nullopt};
    EXPECT_EQ(env->panel->hotKeys, stopOnly);

    // The bar appears after the change and must start with the current keys; the change below then
    // has to reach it while it is already open.
    startRecording();
    EXPECT_EQ(env->bar->hotKeys, stopOnly);
    env->triggers[2] = QStringLiteral("Shift+F10");
    env->hotKeysChanged();
    EXPECT_EQ(env->bar->hotKeys, (HotKeyTexts{QStringLiteral("Shift+F9"), QStringLiteral("Shift+F10")}));
}

TEST_F(AppDelegateFlow, WhereClicksCannotBeWatchedTheTakeRunsWithoutTheClickOverlay) {
    // The preference is on and the environment says no, so the test shows that the environment
    // wins.
    env->clicksAvailable = false;
    Prefs::setShowCursorClicks(true);
    launch();
    EXPECT_EQ(env->panel->clickHighlighting, false);
    startRecording();
    EXPECT_FALSE(app->hasClickOverlay());
    // Compare the full run with clicks on, which passes 4001 and 4002: without the click overlay
    // its window is missing from the list, and the bubble's remains.
    EXPECT_EQ(recorder().lastOptions.includedWindowNumbers, (std::vector<long long>{4001}));
    EXPECT_TRUE(env->alerts.empty());
}

TEST_F(AppDelegateFlow, ARecordingGoesThroughEveryPhaseInOrder) {
    // Walks one take through countdown, start, recording, pause, stop and review. The checks
    // between the steps matter as much as the steps: they fix what is visible and whether the
    // controller is busy in each phase.
    launch();
    app->toggleRecording();
    // Counting down: busy, panel hidden, bubble moved, nothing started yet.
    EXPECT_TRUE(app->isBusy());
    EXPECT_FALSE(env->panel->visible);
    EXPECT_TRUE(env->log.has("bubble.ensureOn"));
    EXPECT_FALSE(env->log.has("recorder.start"));
    app->toggleRecording();  // ignored while counting down
    env->hotKeys[1].callback(); // so is the hot key
    // Still one countdown after three requests: the first made it, and the other two came while
    // the controller was busy.
    EXPECT_EQ(env->log.count("countdown.create"), 1);

    std::exchange(env->countdownDone, nullptr)(false);
    // Starting: the file, the options and the included windows.
    EXPECT_EQ(recorder().lastDestination, QDir(Prefs::recordingsFolder()).filePath("Lumora 2025-03-07 at 14.05.09.mov"));
    EXPECT_EQ(recorder().lastOptions.includedWindowNumbers, (std::vector<long long>{4001, 4002}));
    EXPECT_TRUE(recorder().lastOptions.micOn);
    EXPECT_FALSE(recorder().lastOptions.systemAudio);
    EXPECT_EQ(recorder().lastOptions.quality, 1);
    EXPECT_TRUE(recorder().lastOptions.countdownShown);
    EXPECT_TRUE(app->hasClickOverlay());
    // Between the end of the countdown and the recorder's answer the controller is still busy and
    // has no bar; both change only with finishStart.
    EXPECT_TRUE(app->isBusy());
    EXPECT_FALSE(app->hasBar());

    recorder().finishStart();
    settle();
    // Recording: bar, tick, status item.
    EXPECT_FALSE(app->isBusy());
    EXPECT_TRUE(app->hasBar());
    EXPECT_TRUE(app->isTicking());
    // The fake reports 83.4 seconds, which is 1 minute and 23.4 seconds; the status item drops the
    // fraction and puts a space before the text.
    EXPECT_EQ(env->statusLook, (StatusItemLook{" 01:23", "record.circle.fill", Brand::record()}));
    EXPECT_DOUBLE_EQ(env->bar->lastElapsed, 83.4);
    recorder().onMicLevel(0.5f);
    EXPECT_FLOAT_EQ(env->bar->lastLevel, 0.5f);

    // Pauses with the hot key and resumes from the bar, so both ways into the same toggle are
    // covered.
    env->hotKeys[2].callback();
    EXPECT_EQ(recorder().state(), State::paused);
    EXPECT_EQ(env->statusLook, (StatusItemLook{" 01:23", "pause.circle.fill", std::nullopt}));
    EXPECT_TRUE(env->bar->lastPaused);
    app->barPauseResume();
    EXPECT_EQ(recorder().state(), State::recording);

    // Stopping: saving look, tick stopped, a second stop ignored.
    app->barStop();
    // Neither a second stop nor the start / stop toggle may reach the recorder while the file is
    // being saved; the count below would be more than 1.
    app->barStop();
    app->toggleRecording();
    EXPECT_EQ(env->log.count("recorder.stop"), 1);
    EXPECT_TRUE(env->log.has("bar.saving"));
    EXPECT_FALSE(app->isTicking());
    EXPECT_TRUE(app->isBusy());
    recorder().finishStop(QStringLiteral("/movies/take.mov"));
    settle();
    EXPECT_FALSE(app->isBusy());
    EXPECT_FALSE(app->hasBar());
    EXPECT_FALSE(app->hasClickOverlay());
    EXPECT_TRUE(env->log.has("clicks.stop"));
    EXPECT_TRUE(env->log.has("review /movies/take.mov"));
    EXPECT_TRUE(env->log.has("review.show"));
    EXPECT_EQ(env->statusLook, (StatusItemLook{QString(), "record.circle", std::nullopt}));
    EXPECT_FALSE(env->panel->visible) << "the panel comes back when the review closes";

    // Calls what the review window would call on closing. The panel and the review count are
    // checked after settle(), which lets deferred clean-up run.
    env->reviewClosers.at(0)();
    settle();
    EXPECT_TRUE(env->panel->visible);
    EXPECT_EQ(app->reviewCount(), 0u);
}

TEST_F(AppDelegateFlow, WithoutCountdownOrClicksTheRecorderStartsAtOnceWithTheBubbleOnly) {
    Prefs::setCountdown(false);
    Prefs::setShowCursorClicks(false);
    launch();
    // Starts from the panel's action, not from the toggle. With no countdown the recorder is asked
    // to start within this same call.
    app->homeStartRecording();
    EXPECT_FALSE(env->log.has("countdown.create"));
    EXPECT_TRUE(env->log.has("recorder.start"));
    EXPECT_EQ(recorder().lastOptions.includedWindowNumbers, (std::vector<long long>{4001}));
    EXPECT_FALSE(app->hasClickOverlay());
}

TEST_F(AppDelegateFlow, CancellingTheCountdownBringsThePanelBackAndReleasesThePreparedTake) {
    launch();
    app->toggleRecording();
    EXPECT_TRUE(app->hasClickOverlay());
    // True means that the countdown was cancelled. The take was already being prepared, so the
    // recorder has something to release.
    std::exchange(env->countdownDone, nullptr)(true);
    settle();
    EXPECT_TRUE(env->panel->visible) << "at once, not after the release";
    EXPECT_FALSE(app->hasCountdown());
    EXPECT_FALSE(app->hasClickOverlay());
    EXPECT_TRUE(env->log.has("recorder.cancel"));
    EXPECT_FALSE(env->log.has("recorder.start"));
    // The panel is back, yet the controller is still busy with the release, so this request is
    // dropped and the prepare count stays at 1.
    app->toggleRecording();
    EXPECT_EQ(env->log.count("recorder.prepare"), 1) << "no new take while the last is released";
    // Only the end of the release makes the controller idle again.
    recorder().finishCancel();
    EXPECT_FALSE(app->isBusy());
    EXPECT_EQ(recorder().state(), State::idle);
    EXPECT_TRUE(env->alerts.empty());
}

// The slow part of a start runs while "3, 2, 1" shows; the countdown's end only starts.
TEST_F(AppDelegateFlow, TheTakeIsPreparedDuringTheCountdownAndStartedAtItsEnd) {
    for (const bool countdown : {true, false}) {
        SCOPED_TRACE(countdown ? "with countdown" : "without countdown");
        // A second round needs a new controller, because the first one ends in the middle of a
        // recording.
        SetUp();
        Prefs::setCountdown(countdown);
        launch();
        // Drops the lines of the launch, so that the order below starts with the request.
        env->log.lines.clear();
        app->toggleRecording();
        if (countdown) {
            EXPECT_FALSE(env->log.has("recorder.start"));
            EXPECT_FALSE(env->log.has("clicks.start")) << "no rings during the countdown";
            // The preparation ends before the countdown here. Being ready must not start the take
            // early; the countdown's end decides.
            recorder().finishPrepare();
            EXPECT_FALSE(env->log.has("recorder.start")) << "a ready take waits for the countdown";
            std::exchange(env->countdownDone, nullptr)(false);
        }
        // Keeps only the four steps whose order is checked, so other log lines can come and go
        // without breaking the comparison.
        std::vector<QString> seen;
        for (const QString& line : env->log.lines)
            if (line == "recorder.prepare" || line == "countdown.create" || line == "clicks.start" ||
                line == "recorder.start")
                seen.push_back(line);
        if (countdown)
            EXPECT_EQ(seen, (std::vector<QString>{"recorder.prepare", "countdown.create", "clicks.start",
                                                  "recorder.start"}));
        else
            EXPECT_EQ(seen, (std::vector<QString>{"recorder.prepare", "clicks.start", "recorder.start"}));
        EXPECT_EQ(recorder().lastOptions.countdownShown, countdown);
        recorder().finishStart();
        EXPECT_TRUE(app->hasBar());
        EXPECT_EQ(app->phase(), ControllerPhase::Recording);
    }
}

// Every way out of the countdown leaves the recorder idle again, so the next start records.
TEST_F(AppDelegateFlow, APreparationThatFailsClosesTheCountdownExplainsAndIgnoresItsLateEnd) {
    const struct {
        const char* how;
        std::function<void(FakeRecorder&)> fail;
    } cases[] = {
        {"the preparation fails",
         [](FakeRecorder& r) {
             r.finishPrepare(PrepareOutcome::failed(Error::lumora("The display can't be captured.")));
         }},
        {"the prepared capture stops by itself (sharing ended, display gone)",
         [](FakeRecorder& r) {
             r.finishPrepare();
             r.onUnexpectedStop(Error::lumora("The display can't be captured."));
         }},
        {"the capture stops while it is still being prepared",
         [](FakeRecorder& r) { r.onUnexpectedStop(Error::lumora("The display can't be captured.")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        SetUp();
        launch();
        app->toggleRecording();
        auto lateEnd = env->countdownDone;
        c.fail(recorder());
        settle();
        if (recorder().pendingCancel) {
            EXPECT_TRUE(app->isBusy()) << "no new take while the prepared one is released";
            recorder().finishCancel();
        }
        EXPECT_EQ(recorder().state(), State::idle) << "the prepared take was kept";
        EXPECT_FALSE(app->isBusy());
        EXPECT_FALSE(app->hasCountdown());
        EXPECT_FALSE(app->hasClickOverlay());
        EXPECT_TRUE(env->panel->visible);
        ASSERT_EQ(env->alerts.size(), 1u);
        EXPECT_EQ(env->alerts[0].first, "Couldn't start recording");
        EXPECT_TRUE(env->alerts[0].second.startsWith("The display can't be captured."));
        lateEnd(false);
        EXPECT_FALSE(env->log.has("recorder.start"));
        EXPECT_FALSE(app->isBusy());

        env->alerts.clear();
        startRecording();
        EXPECT_FALSE(env->log.has("recorder.prepare refused"));
        EXPECT_TRUE(env->alerts.empty());
    }
}

// The capture ends between the countdown's end and the start's answer: the take that starts is
// stopped and kept at once, not left running without pictures.
TEST_F(AppDelegateFlow, ACaptureThatEndsDuringTheStartStopsTheTakeOnceItRuns) {
    launch();
    app->toggleRecording();
    std::exchange(env->countdownDone, nullptr)(false);
    recorder().onUnexpectedStop(Error::lumora("Screen sharing was stopped from the desktop."));
    recorder().finishStart();
    EXPECT_TRUE(env->log.has("recorder.stop"));
    recorder().finishStop(QStringLiteral("/movies/short.mov"));
    EXPECT_FALSE(app->isBusy());
    EXPECT_TRUE(env->log.has("review /movies/short.mov"));
    ASSERT_EQ(env->alerts.size(), 1u);
    EXPECT_EQ(env->alerts[0].first, "Recording stopped");
}

TEST_F(AppDelegateFlow, AFailedStartCleansUpAndExplains) {
    launch();
    app->toggleRecording();
    std::exchange(env->countdownDone, nullptr)(false);
    recorder().finishStart(Error::lumora("No display found to record."));
    EXPECT_FALSE(app->isBusy());
    EXPECT_FALSE(app->hasBar());
    EXPECT_FALSE(app->hasClickOverlay());
    EXPECT_FALSE(app->isTicking());
    EXPECT_TRUE(env->panel->visible);
    EXPECT_EQ(env->statusLook.symbol, "record.circle");
    ASSERT_EQ(env->alerts.size(), 1u);
    EXPECT_EQ(env->alerts[0].first, "Couldn't start recording");
    EXPECT_TRUE(env->alerts[0].second.startsWith("No display found to record."));
}

// Where the desktop asks for screen recording in a dialog (the portal), a start that still
// needs that consent asks first; the countdown and the recorder come only after a grant.
struct ConsentCase {
    const char* name;
    bool needsConsent;
    std::optional<ScreenConsent> answer; // absent: no dialog expected
    bool countdown;
    std::vector<QString> expected; // the order of what happens, from the start request
    bool busyAfter;
    bool panelVisibleAfter;
};

// Joins the fixture with the table of consent cases, so every case runs as a test of its own with
// a fresh SetUp.
class AppDelegateConsent : public AppDelegateFlow, public ::testing::WithParamInterface<ConsentCase> {};

TEST_P(AppDelegateConsent, ComesBeforeTheCountdown) {
    const ConsentCase& c = GetParam();
    Prefs::setCountdown(c.countdown);
    env->needsConsent = c.needsConsent;
    env->wholeMonitor = true; // the portal's sessions
    launch();
    env->log.lines.clear();
    app->toggleRecording();
    if (c.answer) {
        ASSERT_TRUE(env->pendingConsent);
        EXPECT_TRUE(app->isBusy()) << "a second start must not ask twice";
        app->toggleRecording();
        EXPECT_EQ(env->log.count("consent.ask"), 1);
        EXPECT_FALSE(env->log.has("countdown.create"));
        EXPECT_FALSE(env->log.has("recorder.prepare")) << "nothing is opened before the consent";
        const Error error = Error::lumora("No portal here.");
        std::exchange(env->pendingConsent, nullptr)(*c.answer, error, QGuiApplication::primaryScreen());
    } else {
        EXPECT_FALSE(env->log.has("consent.ask"));
    }
    std::vector<QString> seen;
    for (const QString& line : env->log.lines)
        if (line == "consent.ask" || line == "countdown.create" || line == "recorder.prepare" ||
            line == "recorder.start" || line == "permissions.show" || line == "panel.show" ||
            line == "panel.hide" || line == "windows.aside" || line == "windows.back")
            seen.push_back(line);
    EXPECT_EQ(seen, c.expected);
    EXPECT_EQ(app->isBusy(), c.busyAfter);
    EXPECT_EQ(env->panel->visible, c.panelVisibleAfter);
    if (c.answer == ScreenConsent::failed) {
        ASSERT_EQ(env->alerts.size(), 1u);
        EXPECT_EQ(env->alerts[0],
                  std::make_pair(QString("Couldn't start recording"), QString("No portal here.")));
    } else {
        EXPECT_TRUE(env->alerts.empty());
    }
}

// The monitor shared in the desktop's dialog is the take's: the panel shows it as chosen (or says
// it cannot tell which it is) before the take is prepared, and nothing asks a second time.
TEST_F(AppDelegateFlow, TheTakeRecordsTheMonitorSharedInTheDialogAndThePanelSaysWhichItIs) {
    for (QScreen* shared : {QGuiApplication::primaryScreen(), static_cast<QScreen*>(nullptr)}) {
        SCOPED_TRACE(shared ? "told apart" : "not told apart");
        app.reset();
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
        env->needsConsent = true;
        env->wholeMonitor = true;
        launch();
        env->log.lines.clear();
        app->toggleRecording();
        ASSERT_TRUE(env->pendingConsent);
        std::exchange(env->pendingConsent, nullptr)(ScreenConsent::granted, Error{}, shared);
        const QString shown = shared ? "panel.showRecorded" : "panel.showRecorded.unknown";
        ASSERT_TRUE(env->log.has(shown));
        EXPECT_LT(env->log.indexOf(shown), env->log.indexOf("recorder.prepare"));
        EXPECT_EQ(env->panel->recorded, shared);
        EXPECT_EQ(env->log.count("consent.ask"), 1);
        EXPECT_TRUE(env->log.has("countdown.create"));
    }
}

// Opened at the launch because sharing was not allowed yet, the welcome window of an onboarded
// user has its answer once the desktop's dialog is: it does not come back after the take. Someone
// still being welcomed keeps it, with its "Start using Lumora".
TEST_F(AppDelegateFlow, AnOnboardedUsersWelcomeWindowClosesOnceSharingIsAllowed) {
    for (const bool onboarded : {true, false}) {
        SCOPED_TRACE(onboarded ? "onboarded" : "first launch");
        app.reset();
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
        env->needsConsent = true;
        env->wholeMonitor = true;
        env->permissionsGranted = false;
        Prefs::setOnboarded(onboarded);
        app->applicationDidFinishLaunching();
        ASSERT_TRUE(env->log.has("permissions.show"));
        app->toggleRecording(); // the remote or a hot key
        ASSERT_TRUE(env->pendingConsent);
        std::exchange(env->pendingConsent, nullptr)(ScreenConsent::granted, Error{}, QGuiApplication::primaryScreen());
        EXPECT_EQ(env->log.has("permissions.close"), onboarded);
        EXPECT_TRUE(env->log.has("countdown.create")) << "the take that asked goes on";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Order, AppDelegateConsent,
    ::testing::Values(
        // Every window that could cover the dialog steps aside before it opens, and stays aside
        // through a take that follows.
        ConsentCase{"GrantedThenCountdown",
                    true,
                    ScreenConsent::granted,
                    true,
                    {"panel.hide", "windows.aside", "consent.ask", "panel.hide", "recorder.prepare",
                     "countdown.create"},
                    true,
                    false},
        ConsentCase{"GrantedThenStartWithoutCountdown",
                    true,
                    ScreenConsent::granted,
                    false,
                    {"panel.hide", "windows.aside", "consent.ask", "panel.hide", "recorder.prepare",
                     "recorder.start"},
                    true,
                    false},
        ConsentCase{"CancelledShowsPermissions",
                    true,
                    ScreenConsent::cancelled,
                    true,
                    {"panel.hide", "windows.aside", "consent.ask", "windows.back", "panel.show",
                     "permissions.show"},
                    false,
                    true},
        ConsentCase{"FailedExplains",
                    true,
                    ScreenConsent::failed,
                    true,
                    {"panel.hide", "windows.aside", "consent.ask", "windows.back", "panel.show"},
                    false,
                    true},
        ConsentCase{"AValidTokenAsksNothing",
                    false,
                    std::nullopt,
                    true,
                    {"panel.hide", "windows.aside", "recorder.prepare", "countdown.create"},
                    true,
                    false}),
    [](const ::testing::TestParamInfo<ConsentCase>& info) { return info.param.name; });

// Where a take shows every window on the monitor, Lumora's windows other than the take's own
// are aside from its begin until every way out of it, and back before the new review opens.
TEST_F(AppDelegateFlow, WindowsStepAsideForATakeOfTheWholeMonitorUntilItEnds) {
    const struct {
        const char* how;
        std::function<void()> end;
    } ways[] = {
        {"stop",
         [this] {
             startRecording();
             app->barStop();
             recorder().finishStop(QStringLiteral("/movies/take.mov"));
         }},
        {"discard",
         [this] {
             startRecording();
             app->barDiscard();
             recorder().finishCancel();
         }},
        {"the capture ends mid-take",
         [this] {
             startRecording();
             recorder().onUnexpectedStop(Error::lumora("Screen sharing was stopped from the desktop."));
             recorder().finishStop(QStringLiteral("/movies/take.mov"));
         }},
        {"countdown cancelled",
         [this] {
             app->toggleRecording();
             std::exchange(env->countdownDone, nullptr)(true);
             recorder().finishCancel();
         }},
        {"sharing ends during the countdown",
         [this] {
             app->toggleRecording();
             recorder().finishPrepare();
             recorder().onUnexpectedStop(Error::lumora("Screen sharing was stopped from the desktop."));
             recorder().finishCancel();
         }},
        {"the start fails",
         [this] {
             app->toggleRecording();
             std::exchange(env->countdownDone, nullptr)(false);
             recorder().finishStart(Error::lumora("The desktop portal did not answer."));
         }},
    };
    for (const auto& way : ways) {
        SCOPED_TRACE(way.how);
        SetUp();
        env->wholeMonitor = true;
        launch();
        env->log.lines.clear();
        way.end();
        settle();
        EXPECT_FALSE(app->isBusy());
        EXPECT_EQ(env->log.count("windows.aside"), 1);
        EXPECT_EQ(env->log.count("windows.back"), 1);
        const auto at = [&](const QString& line) {
            return std::find(env->log.lines.begin(), env->log.lines.end(), line) - env->log.lines.begin();
        };
        EXPECT_LT(at("windows.aside"), at("recorder.prepare")) << "aside before the first picture";
        if (env->log.has("review /movies/take.mov")) {
            EXPECT_LT(at("windows.back"), at("review /movies/take.mov"));
        }
    }

    // Where the capture leaves Lumora's windows out, nothing steps aside.
    SetUp();
    launch();
    startRecording();
    app->barStop();
    recorder().finishStop(QStringLiteral("/movies/take.mov"));
    EXPECT_FALSE(env->log.has("windows.aside"));
}

TEST_F(AppDelegateFlow, AStopWithoutAFileSaysNothingWasRecorded) {
    launch();
    startRecording();
    app->barStop();
    // No file and no error: the recorder ended normally but had nothing to save. This gets an
    // explanation instead of a review.
    recorder().finishStop(std::nullopt);
    EXPECT_TRUE(env->panel->visible);
    ASSERT_EQ(env->alerts.size(), 1u);
    EXPECT_EQ(env->alerts[0], std::make_pair(QString("Nothing was recorded"),
                                             QString("The recording was too short or the screen didn't change.")));
    EXPECT_FALSE(env->log.has("review.show"));
}

TEST_F(AppDelegateFlow, ATakeWhoseFolderWentAwayIsReportedLostNotReviewed) {
    launch();
    // Makes the fake report this path as lost. The recorder still hands it over as a finished
    // file, so the controller itself has to notice the loss.
    env->lostFiles << "/movies/gone/take.mov";
    const struct {
        const char* how;
        std::function<void()> stop;
    } cases[] = {
        {"stopped by the user",
         [&] {
             app->barStop();
             recorder().finishStop(QStringLiteral("/movies/gone/take.mov"));
         }},
        {"stopped by a failure",
         [&] {
             // After an unexpected stop the controller still stops the recorder and waits for the
             // file. The loss then replaces the message about the failure, so there is one alert,
             // not two.
             recorder().onUnexpectedStop(Error::lumora("The display went away."));
             recorder().finishStop(QStringLiteral("/movies/gone/take.mov"));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.how);
        // Both cases share one controller, so the first case's alert and log lines must go before
        // the second begins. That the second can start at all shows that a lost take leaves the
        // controller idle.
        env->alerts.clear();
        env->log.lines.clear();
        startRecording();
        c.stop();
        settle();
        ASSERT_EQ(env->alerts.size(), 1u);
        EXPECT_EQ(env->alerts[0].first, "The recording was lost");
        EXPECT_TRUE(env->alerts[0].second.contains(
            "\u201Ctake.mov\u201D is gone: its folder \u201C/movies/gone\u201D"))
            << env->alerts[0].second.toStdString();
        EXPECT_FALSE(env->log.has("review.show"));
        EXPECT_TRUE(env->panel->visible);
    }
}

TEST_F(AppDelegateFlow, RestartThrowsTheTakeAwayAndCountsDownAgainWithoutThePanel) {
    launch();
    startRecording();
    env->log.lines.clear();
    // A restart first cancels the running take; the log is checked for the new countdown once that
    // cancel has finished.
    app->barRestart();
    app->barDiscard(); // busy: ignored
    EXPECT_EQ(env->log.count("recorder.cancel"), 1);
    recorder().finishCancel();
    EXPECT_TRUE(env->log.has("countdown.create"));
    EXPECT_FALSE(env->log.has("panel.show"));
    EXPECT_FALSE(app->hasBar());
    // Busy again, now because of the new countdown.
    EXPECT_TRUE(app->isBusy());

    // Permission withdrawn before a restart: the permissions window, the panel stays hidden.
    std::exchange(env->countdownDone, nullptr)(false);
    recorder().finishStart();
    settle();
    // The permission is taken away while a take runs, so the new start is the step that finds out.
    // The old take is thrown away all the same, and the controller ends idle instead of counting
    // down.
    env->captureAllowed = false;
    app->barRestart();
    recorder().finishCancel();
    EXPECT_TRUE(env->log.has("permissions.show"));
    EXPECT_FALSE(env->panel->visible);
    EXPECT_FALSE(app->isBusy());
}

TEST_F(AppDelegateFlow, DiscardShowsThePanelWithoutReviewOrAlert) {
    launch();
    startRecording();
    app->barDiscard();
    // The panel returns once the recorder has finished cancelling. A discard is the user's own
    // wish, so it gives no message.
    recorder().finishCancel();
    EXPECT_TRUE(env->panel->visible);
    EXPECT_TRUE(env->alerts.empty());
    EXPECT_TRUE(env->reviewClosers.empty());
}

TEST_F(AppDelegateFlow, UnexpectedStopFinishesTheTakeThenAlertsAndIsIgnoredWhileIdle) {
    launch();
    recorder().onUnexpectedStop(Error::lumora("gone"));
    EXPECT_FALSE(env->log.has("recorder.stop"));

    startRecording();
    recorder().onUnexpectedStop(Error::lumora("The X display closed while recording."));
    recorder().finishStop(QStringLiteral("/movies/partial.mov"));
    EXPECT_TRUE(env->log.has("review /movies/partial.mov"));
    ASSERT_EQ(env->alerts.size(), 1u);
    EXPECT_EQ(env->alerts[0].first, "Recording stopped");
    EXPECT_EQ(env->alerts[0].second,
              "The X display closed while recording.\n\nWhat was recorded is saved as “partial.mov”.");
}

TEST_F(AppDelegateFlow, ClosingAReviewWhileAnotherRecordingRunsLeavesThePanelHidden) {
    // Without the countdown each take needs only finishStart to reach recording, which keeps the
    // overlap of review and second take short to write.
    Prefs::setCountdown(false);
    launch();
    app->toggleRecording();
    recorder().finishStart();
    app->barStop();
    recorder().finishStop(QStringLiteral("/movies/one.mov"));
    app->toggleRecording();
    recorder().finishStart();
    env->log.lines.clear();
    // Closes the first take's review while the second take runs. In an idle controller this would
    // bring the panel back; here it would end up in the recording.
    env->reviewClosers.at(0)();
    EXPECT_FALSE(env->log.has("panel.raise"));
}

TEST_F(AppDelegateFlow, StatusMenuFollowsTheRecordingAndTheCamera) {
    Prefs::setCameraOn(false);
    launch();
    // The menu is asked for anew at each check, because its entries depend on the state at that
    // moment. With the camera off the entry offers to show it.
    EXPECT_EQ(titles(env->statusMenu()), (std::vector<QString>{"Start Recording", "-", "Show Camera", "Show Control Panel",
                                                               "Open Recordings Folder", "-", "Quit Lumora"}));
    startRecording();
    // Paused on purpose: the second entry has to read "Resume".
    app->barPauseResume();
    EXPECT_EQ(titles(env->statusMenu()), (std::vector<QString>{"Stop & Save", "Resume", "Discard", "-", "Show Camera",
                                                               "Show Control Panel", "Open Recordings Folder", "-",
                                                               "Quit Lumora"}));
    // Runs the entry's action as a click would, and checks both effects: the bubble appears and
    // the choice is stored.
    entry(env->statusMenu(), "Show Camera").action();
    EXPECT_TRUE(env->bubble->visible);
    EXPECT_TRUE(Prefs::cameraOn());
}

TEST_F(AppDelegateFlow, CameraToggleWhileIdleKeepsTheIdleStatusItem) {
    launch();
    app->barToggleCamera();
    EXPECT_FALSE(env->bubble->visible);
    EXPECT_FALSE(Prefs::cameraOn());
    EXPECT_EQ(env->statusLook, (StatusItemLook{QString(), "record.circle.fill", std::nullopt}));
}

TEST_F(AppDelegateFlow, BubbleMenuStoresTheChoiceReshapesAndChecksIt) {
    launch();
    int notified = 0;
    // The connection is tied to this object, which is destroyed before the counter that the lambda
    // refers to.
    QObject observer;
    QObject::connect(Prefs::notifier(), &PrefsNotifier::prefsChanged, &observer, [&] { ++notified; });
    std::vector<MenuEntry> menu = env->bubble->menu();
    EXPECT_EQ(titles(menu), (std::vector<QString>{"Circle", "Rounded square", "Wide (16:9)", "-", "Small", "Medium", "Large",
                                                  "Extra large", "-", "Hide Camera"}));
    EXPECT_TRUE(entry(menu, "Circle").checked);
    EXPECT_TRUE(entry(menu, "Medium").checked);
    entry(menu, "Wide (16:9)").action();
    EXPECT_EQ(Prefs::bubbleShape(), BubbleShape::wide);
    EXPECT_EQ(env->bubble->shape, BubbleShape::wide);
    // Picking a shape must leave the size alone: index 1 is "Medium", which was checked before.
    EXPECT_EQ(env->bubble->sizeIndex, 1);
    // One choice gives one change signal.
    EXPECT_EQ(notified, 1);
    // The check marks in the list fetched earlier are a snapshot, so the menu has to be fetched
    // again to show the new shape.
    menu = env->bubble->menu();
    EXPECT_TRUE(entry(menu, "Wide (16:9)").checked);
    EXPECT_FALSE(entry(menu, "Circle").checked);
}

TEST_F(AppDelegateFlow, QuitWhilePausedWaitsForTheFileThenLogsIt) {
    launch();
    startRecording();
    app->barPauseResume();
    // A paused take still counts as a recording: quitting stops it and waits, and the application
    // ends only when the recorder delivers the file.
    app->requestQuit();
    EXPECT_EQ(env->terminated, 0);
    recorder().finishStop(QStringLiteral("/movies/take.mov"));
    EXPECT_EQ(env->terminated, 1);
    // With no window left to show the file in, the log line is what tells where it is.
    EXPECT_EQ(env->syslog, std::vector<QString>{"Saved /movies/take.mov"});
    EXPECT_TRUE(env->reviewClosers.empty()) << "no review window on the way out";
}

TEST_F(AppDelegateFlow, QuitDuringAStartWaitsForItThenSavesTheTake) {
    Prefs::setCountdown(false);
    launch();
    app->toggleRecording();
    // The recorder can't be stopped before it has started, so the request is remembered and
    // carried out when the start completes.
    app->requestQuit();
    EXPECT_EQ(env->terminated, 0);
    recorder().finishStart();
    // The finished start leads straight to a stop, with no further call from the test.
    EXPECT_TRUE(env->log.has("recorder.stop"));
    recorder().finishStop(QStringLiteral("/movies/late.mov"));
    EXPECT_EQ(env->terminated, 1);
    EXPECT_EQ(env->syslog, std::vector<QString>{"Saved /movies/late.mov"});
}

TEST_F(AppDelegateFlow, QuitDuringAStartThatDoesNotAnswerGivesTheStartUpWithinASecond) {
    Prefs::setCountdown(false);
    launch();
    app->toggleRecording();
    app->requestQuit();
    EXPECT_FALSE(env->log.has("recorder.cancel")) << "a start that answers at once is waited for";
    ASSERT_TRUE(waitFor([&] { return env->log.has("recorder.cancel"); }, std::chrono::seconds(1)));
    // The recorder answers the start with the cancel's failure, and the quit goes on.
    recorder().finishStart(Error::lumora("The recording was cancelled."));
    EXPECT_EQ(env->terminated, 1);
    EXPECT_TRUE(env->syslog.empty());
}

TEST_F(AppDelegateFlow, QuitDuringAStopOrADiscardWaitsForTheRecorderAndOpensNoWindow) {
    launch();
    startRecording();
    app->barStop();
    // The stop is already under way, so quitting must join it and not ask the recorder a second
    // time.
    app->requestQuit();
    app->requestQuit(); // said twice, done once
    EXPECT_EQ(env->terminated, 0);
    recorder().finishStop(QStringLiteral("/movies/stopped.mov"));
    EXPECT_EQ(env->terminated, 1);
    EXPECT_EQ(env->syslog, std::vector<QString>{"Saved /movies/stopped.mov"});
    EXPECT_TRUE(env->reviewClosers.empty());
    EXPECT_EQ(env->log.count("recorder.stop"), 1);

    // A fresh controller for the second half, because the first has already terminated.
    SetUp();
    launch();
    startRecording();
    app->barDiscard();
    app->requestQuit();
    EXPECT_EQ(env->terminated, 0);
    recorder().finishCancel();
    EXPECT_EQ(env->terminated, 1);
    // A discarded take has no file, so there is nothing to log.
    EXPECT_TRUE(env->syslog.empty());
    EXPECT_FALSE(env->panel->visible) << "nothing is shown on the way out";
}

TEST_F(AppDelegateFlow, QuitWhileIdleEndsAtOnceAndDuringTheCountdownOnceThePreparedTakeIsGone) {
    launch();
    app->requestQuit();
    // Nothing is pending, so the application ends within the request itself.
    EXPECT_EQ(env->terminated, 1);

    SetUp();
    launch();
    app->toggleRecording(); // counting down, the take being prepared
    app->requestQuit();
    // The countdown closes at once, but the application waits until the prepared take has been
    // released.
    EXPECT_FALSE(app->hasCountdown());
    EXPECT_TRUE(env->log.has("recorder.cancel"));
    EXPECT_EQ(env->terminated, 0);
    recorder().finishCancel();
    EXPECT_EQ(env->terminated, 1);
    EXPECT_FALSE(env->log.has("recorder.start"));
}

TEST_F(AppDelegateFlow, PermissionsWindowIsMadeOnceAndReopenRespectsTheRecording) {
    launch();
    app->showPermissions();
    app->homeOpenPermissions();
    EXPECT_EQ(env->log.count("permissions.create"), 1);
    // Two different ways to open the window share one instance. The count of 2 also shows that the
    // launch of an onboarded user doesn't open it.
    EXPECT_EQ(env->log.count("permissions.show"), 2);

    startRecording();
    // The panel was shown at launch; without this its line would make the last check fail.
    env->log.lines.clear();
    app->applicationShouldHandleReopen();
    app->showHome();
    EXPECT_FALSE(env->log.has("panel.show"));
}

// Takes an earlier run left unfinished are recovered after launch: each one opens its review
// window, the user is told once, and a take that couldn't be finished is named with its folder.
TEST_F(AppDelegateFlow, RecoveredTakesOpenTheirReviewsAndAreToldOnce) {
    const QString a = QStringLiteral("/videos/Lumora 2025-03-07 at 14.05.09.mov");
    const QString b = QStringLiteral("/videos/Lumora 2025-03-07 at 15.00.00.mov");
    const QString broken = QStringLiteral("/elsewhere/Lumora 2025-03-06 at 09.00.00.mov");
    struct Case {
        const char* name;
        TakeRecoveryReport report;
        std::vector<QString> reviews;
        QString title;              // empty: no alert at all
        std::vector<QString> named; // in the message
    };
    const Case cases[] = {
        {"nothing to recover", {}, {}, QString(), {}},
        {"one take",
         {{a}, {}},
         {a},
         Brand::name + " recovered a recording that was interrupted.",
         {"Lumora 2025-03-07 at 14.05.09.mov"}},
        {"two takes and one that can't be finished",
         {{a, b}, {{broken, "it has no video"}}},
         {a, b},
         Brand::name + " recovered 2 recordings that were interrupted.",
         {"14.05.09.mov", "15.00.00.mov",
          "“Lumora 2025-03-06 at 09.00.00.mov” could not be recovered: it has no video. It was left as it "
          "is, in "
          "“/elsewhere”."}},
        {"only one that can't be finished",
         {{}, {{broken, "it has no video"}}},
         {},
         "A recording that was interrupted could not be recovered.",
         {"09.00.00.mov", "/elsewhere"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        env = std::make_shared<FakeAppEnvironment>();
        app = std::make_unique<AppDelegate>(env);
        launch();
        ASSERT_TRUE(env->log.has("recovery.start"));
        ASSERT_TRUE(env->recoveryDone);
        EXPECT_TRUE(env->alerts.empty()) << "nothing is said before recovery reports";
        std::exchange(env->recoveryDone, nullptr)(c.report);

        std::vector<QString> reviews;
        for (const QString& line : env->log.lines) {
            if (line.startsWith("review "))
                reviews.push_back(line.mid(7));
        }
        EXPECT_EQ(reviews, c.reviews);
        EXPECT_EQ(app->reviewCount(), c.reviews.size());
        if (c.title.isEmpty()) {
            EXPECT_TRUE(env->alerts.empty());
            continue;
        }
        ASSERT_EQ(env->alerts.size(), 1u);
        EXPECT_EQ(env->alerts[0].first, c.title);
        for (const QString& n : c.named)
            EXPECT_TRUE(env->alerts[0].second.contains(n))
                << n.toStdString() << " in " << env->alerts[0].second.toStdString();
    }
}

// The controller may be gone by the time recovery reports.
TEST_F(AppDelegateFlow, RecoveryReportingAfterTheControllerIsGoneDoesNothing) {
    launch();
    // Taken out before the controller is destroyed, so that the call below really arrives after
    // its end.
    auto done = std::exchange(env->recoveryDone, nullptr);
    ASSERT_TRUE(done);
    app.reset();
    // A report with a recovered file would normally open a review and alert. Here it has to notice
    // that the controller is gone and touch nothing of it.
    done(TakeRecoveryReport{{QStringLiteral("/videos/take.mov")}, {}});
    EXPECT_TRUE(env->alerts.empty());
}

// Needs no controller or fake: the name comes from a static function that is given the folder and
// the time.
TEST(AppDelegateFileName, NamedAfterTheStartTimeWithoutOverwritingAnEarlierTake) {
    QTemporaryDir dir;
    const QDateTime at(QDate(2025, 3, 7), QTime(14, 5, 9));
    const QString first = AppDelegate::recordingFile(dir.path(), at);
    EXPECT_EQ(QFileInfo(first).fileName(), "Lumora 2025-03-07 at 14.05.09.mov");
    // Creates an empty file under the first name; the temporary QFile closes it at the end of the
    // statement. The next free name then gets " 2" before the extension.
    QFile(first).open(QIODevice::WriteOnly);
    EXPECT_EQ(QFileInfo(AppDelegate::recordingFile(dir.path(), at)).fileName(), "Lumora 2025-03-07 at 14.05.09 2.mov");
    // Makes a link named like the second file whose target doesn't exist. QFile reports such a
    // link as not existing, so a plain existence check would give out " 2" again; the expected
    // name is " 3".
    QFile::link(dir.filePath("nowhere"), dir.filePath("Lumora 2025-03-07 at 14.05.09 2.mov"));
    EXPECT_EQ(QFileInfo(AppDelegate::recordingFile(dir.path(), at)).fileName(),
              "Lumora 2025-03-07 at 14.05.09 3.mov")
        << "a dangling link holds its name";
}

} // namespace
