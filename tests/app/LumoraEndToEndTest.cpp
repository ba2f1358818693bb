// The real lumora binary inside a headless session, driven with xdotool and the command line
// like a user would.
#include "EndToEnd.h"
#include "FakePortalProcess.h"
#include "PrivateSessionBus.h"
#include "WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSaveFile>
#include <QSize>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>

namespace {

using namespace std::chrono_literals;

using namespace EndToEnd;

// Runs the lumora binary as a separate process and judges it from outside: by its X windows, the
// files in its recordings folder, their probed streams, its exit code and its error output.
// Settings are written before a launch, and launch() returns once the control panel is up, so that
// hot keys have someone to act on them. A take is followed by its file name, which appears in the
// folder first and later in the review window's title. Key presses go to the display as a whole,
// through xdotool, so a key meant for one window needs that window focused first.
void key(const QString& combination) { QProcess::execute("xdotool", {"key", combination}); }

// Holds one Lumora process at a time, with a clean recordings folder and no settings file at the
// start of each test. ASSERTs inside its helpers leave only the helper, not the test that called
// it.
class LumoraEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
        // Tests count the files in this folder and take the first or last one, so recordings of an
        // earlier test must be gone.
        QDir(m_folder).removeRecursively();
        m_settings = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QFile::remove(m_settings);
        // Plays a 660 Hz tone into the "speakers" sink, so that there is system audio to record.
        // pactl prints the index of the loaded module, which is what unloading needs later.
        m_tone = run("pactl", {"load-module", "module-sine", "sink=speakers", "frequency=660"}).trimmed();
    }
    void TearDown() override {
        // A test that stopped early leaves Lumora running, possibly frozen by SIGSTOP. SIGKILL
        // ends a stopped process too, where SIGTERM would stay pending.
        if (m_lumora.state() != QProcess::NotRunning) {
            m_lumora.kill();
            m_lumora.waitForFinished();
        }
        // Empty when the module did not load; there is nothing to unload then.
        if (!m_tone.isEmpty())
            QProcess::execute("pactl", {"unload-module", m_tone});
    }
    // Has to run before Lumora is launched. The folder is created first because QSaveFile does not
    // create it, and the file takes its final name only at commit(), so a half-written one is
    // never found there.
    void writeSettings(const QJsonObject& settings) {
        QDir().mkpath(QFileInfo(m_settings).absolutePath());
        QSaveFile f(m_settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(settings).toJson());
        ASSERT_TRUE(f.commit());
    }
    void launch(const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        m_lumora.setProcessEnvironment(env);
        // Keeps standard error apart from standard output, since tests search it for log messages.
        m_lumora.setProcessChannelMode(QProcess::SeparateChannels);
        m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
        ASSERT_TRUE(m_lumora.waitForStarted());
        // A started process is not yet a usable one: the visible panel is taken as the sign that
        // Lumora is ready.
        ASSERT_TRUE(waitFor([&] { return hasWindow(m_lumora.processId(), isControlPanel); }, 20s))
            << "the control panel did not show";
    }
    // Sorted by name, and the names carry date and time from the largest unit to the smallest, so
    // first() is the oldest take and last() the newest. A folder that does not exist gives an
    // empty list.
    QStringList recordings() const {
        return QDir(m_folder).entryList({"*.mov"}, QDir::Files, QDir::Name);
    }
    qint64 pid() const { return m_lumora.processId(); }

    QProcess m_lumora;
    // m_tone is the module index as text, the other two are absolute paths.
    QString m_folder, m_settings, m_tone;
};

// No settings are written here, so Lumora starts as on a new machine.
TEST_F(LumoraEndToEnd, FirstLaunchShowsThePanelAndThePermissionsWindow) {
    launch();
    ASSERT_TRUE(waitFor([&] { return visibleWindows(pid()).size() >= 3; }, 10s)); // panel, permissions, bubble
    EXPECT_TRUE(hasWindow(pid(), [](const XWindow& w) { return w.size.width() == 460 && w.size.height() >= 430; })) << "permissions window";

    // Starting Lumora again hands over to the running one and ends.
    QProcess second;
    second.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(second.waitForFinished(20000));
    EXPECT_EQ(second.exitCode(), 0);
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

// SIGSTOP stands in for a hang: the process still exists and its windows stay on the X server, but
// it answers nothing. The second start must notice this, say so and end with exit code 1.
TEST_F(LumoraEndToEnd, AStartBesideAFrozenLumoraExplainsInADialogAndEnds) {
    writeSettings({{"onboarded", true}, {"cameraOn", false}});
    launch();
    QStringList before;
    for (const XWindow& w : visibleWindows(pid()))
        before << w.id;
    ASSERT_EQ(::kill(static_cast<pid_t>(pid()), SIGSTOP), 0);

    // Windows of the second start are the ones that were not there before it.
    const auto appeared = [&](const std::function<bool(const XWindow&)>& match) {
        return hasWindow(pid(), [&](const XWindow& w) { return !before.contains(w.id) && match(w); });
    };
    QProcess second;
    second.start(QStringLiteral(LUMORA_BINARY), {});
    ASSERT_TRUE(second.waitForStarted());
    // Both findings are stored and checked only after SIGCONT, so that a failed check cannot leave
    // the first Lumora frozen.
    const bool dialog = waitFor(
        [&] { return appeared([](const XWindow& w) { return w.name == "Lumora is already running"; }); },
        20s);
    const bool panel =
        appeared([](const XWindow& w) { return w.size.width() == 308 && w.size.height() >= 560; });
    ::kill(static_cast<pid_t>(pid()), SIGCONT);
    EXPECT_TRUE(dialog) << "no dialog";
    EXPECT_FALSE(panel) << "the second start ran as a full instance";
    // Return dismisses the dialog, and only then can the second process end.
    key("Return");
    ASSERT_TRUE(second.waitForFinished(20000)) << "the dialog did not end the start";
    EXPECT_EQ(second.exitCode(), 1);
    EXPECT_TRUE(QString::fromUtf8(second.readAllStandardError()).contains("does not respond"));
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

// One session covers a whole working sequence: countdown, recording, pause, resume, stop into a
// review, and then a second take that is ended by quitting.
TEST_F(LumoraEndToEnd, HotKeysRecordPauseAndStopIntoAReviewedFileThenQuitSavesTheNextTake) {
    writeSettings({{"onboarded", true}, {"systemAudio", true}, {"cameraOn", false}, {"countdown", true}});
    launch();

    // The recording bar (330 x 50) shows once the take records, after the countdown.
    const auto barShown = [&] {
        for (const XWindow& w : visibleWindows(pid()))
            if (w.size == QSize(330, 50))
                return true;
        return false;
    };
    key("ctrl+alt+r");
    QElapsedTimer sincePress;
    sincePress.start();
    // One listing, kept: the folder is read again by every call.
    QStringList started;
    // The file shows up before the recording itself starts, which is why the bar is checked to be
    // absent right afterwards.
    ASSERT_TRUE(waitFor([&] { return !(started = recordings()).isEmpty(); }, 15s)) << "no take prepared";
    EXPECT_FALSE(barShown()) << "the take is prepared while the countdown runs";
    ASSERT_TRUE(waitFor(barShown, 15s)) << "no recording started";
    // The clock starts when xdotool has returned, slightly after the press, so the limit stays
    // half a second below the three seconds of the countdown.
    EXPECT_GE(sincePress.elapsed(), 2500) << "the countdown runs first";
    const QString name = started.first();
    EXPECT_TRUE(QRegularExpression("^Lumora \\d{4}-\\d\\d-\\d\\d at \\d\\d\\.\\d\\d\\.\\d\\d\\.mov$").match(name).hasMatch()) << name.toStdString();

    recordFor(2.0);
    // The same key pauses and resumes. With 2.0 s before, 1.5 s paused and 2.0 s after, a pause
    // that was recorded would make the file about 5.5 s long, outside the 4.0 ± 0.5 s accepted
    // below.
    key("ctrl+alt+p");
    recordFor(1.5);
    key("ctrl+alt+p");
    recordFor(2.0);
    key("ctrl+alt+r");

    // The review window is titled after the recording.
    const QString base = QFileInfo(name).completeBaseName();
    // Also the signal that the file is complete: probing it earlier could read a take that is
    // still being written.
    ASSERT_TRUE(waitFor([&] { return hasWindow(pid(), [&](const XWindow& w) { return w.name.contains(base); }); }, 20s))
        << "no review window";

    const QJsonObject info = probe(m_folder + "/" + name);
    // Expects one full-size video track and two separate audio tracks, mono for the microphone and
    // stereo for the system audio. Tracks mixed into one would leave a counter at 0.
    int video = 0, mono = 0, stereo = 0;
    for (const QJsonValue& v : info["streams"].toArray()) {
        const QJsonObject s = v.toObject();
        if (s["codec_name"] == "h264" && s["width"].toInt() == 1920 && s["height"].toInt() == 1080)
            ++video;
        if (s["codec_name"] == "aac" && s["channels"].toInt() == 1)
            ++mono;
        if (s["codec_name"] == "aac" && s["channels"].toInt() == 2)
            ++stereo;
    }
    EXPECT_EQ(video, 1);
    EXPECT_EQ(mono, 1);
    EXPECT_EQ(stereo, 1);
    // 4 s recorded around a 1.5 s pause; hot-key delivery and the start add up to half a second.
    EXPECT_NEAR(info["format"].toObject()["duration"].toString().toDouble(), 4.0, 0.5);

    // A second take, then Ctrl+Q in the review window while it records: the take is finished
    // and the log says where.
    key("ctrl+alt+r");
    // Both conditions are needed: the file alone appears while the countdown still runs, and
    // quitting then would not test a running recording.
    ASSERT_TRUE(waitFor([&] { return recordings().size() == 2 && barShown(); }, 15s));
    recordFor(1.5);
    // Finds the first take's review window by its title; the second take is still recording and
    // has none yet.
    const QString reviewId = [&] {
        for (const XWindow& w : visibleWindows(pid()))
            if (w.name.contains(base))
                return w.id;
        return QString();
    }();
    ASSERT_FALSE(reviewId.isEmpty());
    // Ctrl+Q goes to the window with the focus, so the review window gets it first; --sync waits
    // until the focus has really moved.
    QProcess::execute("xdotool", {"windowfocus", "--sync", reviewId});
    key("ctrl+q");
    ASSERT_TRUE(m_lumora.waitForFinished(20000)) << "Lumora did not quit";
    const QString second = m_folder + "/" + recordings().last();
    // Read after the process has ended, so the whole log is there.
    EXPECT_TRUE(QString::fromUtf8(m_lumora.readAllStandardError()).contains("Saved " + second));
    EXPECT_FALSE(probe(second)["streams"].toArray().isEmpty()) << "the take was not finished";
}

// The saved microphone ID matches no device of the session. The take must start all the same, with
// the default microphone and a notice.
TEST_F(LumoraEndToEnd, ASavedMicrophoneThatIsGoneRecordsWithTheDefaultOneAndSaysSo) {
    writeSettings({{"onboarded", true},
                   {"countdown", false},
                   {"cameraOn", false},
                   {"micOn", true},
                   {"micID", "alsa_input.unplugged-usb-headset"}});
    launch();
    key("ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return !recordings().isEmpty(); }, 15s)) << "the start was refused";
    // Not fatal, so that the recording is still stopped and its audio checked when the notice is
    // missing.
    EXPECT_TRUE(waitFor(
        [&] {
            return hasWindow(pid(),
                             [](const XWindow& w) { return w.name == "Recording with another microphone"; });
        },
        10s))
        << "the user was not told";
    recordFor(1.5);
    key("ctrl+alt+r");
    const QString take = m_folder + "/" + recordings().first();
    ASSERT_TRUE(waitFor(
        [&] {
            return hasWindow(
                pid(), [&](const XWindow& w) { return w.name.contains(QFileInfo(take).completeBaseName()); });
        },
        20s));
    // Adds 1 for each mono AAC stream. The result must be exactly 1: 0 would mean that the
    // microphone was dropped without a replacement.
    int mono = 0;
    for (const QJsonValue& v : probe(take)["streams"].toArray())
        mono += v.toObject()["codec_name"] == "aac" && v.toObject()["channels"].toInt() == 1;
    EXPECT_EQ(mono, 1) << "the default microphone was recorded";
}

// Neither file can be read like an ordinary one: /dev/zero never ends, and opening a FIFO for
// reading normally blocks until someone writes to it.
TEST_F(LumoraEndToEnd, OddSettingsFilesStillStartLumoraWithTheDefaults) {
    const struct {
        const char* name;
        std::function<bool(const QString&)> plant;
    } cases[] = {
        {"link to /dev/zero", [](const QString& p) { return QFile::link("/dev/zero", p); }},
        {"FIFO", [](const QString& p) { return ::mkfifo(QFile::encodeName(p).constData(), 0600) == 0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, because a link or FIFO cannot be created under a
        // name that exists. Removing the link leaves its target alone.
        QDir(QFileInfo(m_settings).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(m_settings).absolutePath());
        ASSERT_TRUE(c.plant(m_settings));
        launch(); // the panel within the usual time: nothing read until memory runs out, nothing blocks
        ASSERT_TRUE(waitFor([&] { return visibleWindows(pid()).size() >= 3; }, 10s))
            << "defaults: permissions window and bubble";
        // The same QProcess starts the next case, which works only once this run has ended.
        m_lumora.terminate();
        ASSERT_TRUE(m_lumora.waitForFinished(20000));
    }
}

// Restart and Discard on the recording bar, clicked like a user would: each take goes to the
// trash, playable, with an info file that says where it came from.
TEST_F(LumoraEndToEnd, RestartAndDiscardMoveTheTakesToTheTrash) {
    const QString trash = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + "/Trash";
    // Emptied beforehand, because the test later waits for exactly two files in it.
    QDir(trash).removeRecursively();
    writeSettings({{"onboarded", true}, {"countdown", false}, {"cameraOn", false}});
    launch();
    // The bar's buttons sit at fixed places in its 330 x 50 window.
    const auto clickBar = [&](int x) {
        QString bar;
        ASSERT_TRUE(waitFor(
            [&] {
                for (const XWindow& w : visibleWindows(pid()))
                    if (w.size == QSize(330, 50))
                        bar = w.id;
                return !bar.isEmpty();
            },
            10s))
            << "no recording bar";
        const QRegularExpressionMatch at =
            QRegularExpression("Position: (\\d+),(\\d+)").match(run("xdotool", {"getwindowgeometry", bar}));
        ASSERT_TRUE(at.hasMatch());
        QProcess::execute("xdotool", {"mousemove", QString::number(at.captured(1).toInt() + x),
                                      QString::number(at.captured(2).toInt() + 25), "click", "1"});
    };
    constexpr int kRestart = 220, kDiscard = 292;

    key("ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return recordings().size() == 1; }, 15s));
    const QString first = recordings().first();
    recordFor(1.5);
    clickBar(kRestart);
    // One listing per look: the first take may go to the trash between two of them.
    QString second;
    // Waits until the folder holds a single file that is not the first take. While both are there,
    // or only the old one, second is reset to empty, so an early look cannot leave a wrong name
    // behind.
    ASSERT_TRUE(waitFor(
        [&] {
            const QStringList now = recordings();
            second = now.size() == 1 && now.first() != first ? now.first() : QString();
            return !second.isEmpty();
        },
        15s))
        << "no second take after the restart";
    recordFor(1.5);
    clickBar(kDiscard);
    // Checks the two ends of the move together: nothing left in the recordings folder and both
    // takes in the trash.
    ASSERT_TRUE(waitFor(
        [&] { return recordings().isEmpty() && QDir(trash + "/files").entryList(QDir::Files).size() == 2; },
        15s));

    for (const QString& take : {first, second}) {
        SCOPED_TRACE(take.toStdString());
        const QJsonObject info = probe(trash + "/files/" + take);
        EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 1.0)
            << "finished, so it plays";
        QFile trashInfo(trash + "/info/" + take + ".trashinfo");
        ASSERT_TRUE(trashInfo.open(QIODevice::ReadOnly));
        // The original path is percent-encoded with its slashes kept, so a space becomes %20. The
        // line breaks on both sides make the whole line match, not just a part of a longer path.
        EXPECT_TRUE(trashInfo.readAll().contains(
            "\nPath=" + QFile::encodeName(m_folder + "/" + take).toPercentEncoding("/") + "\n"));
    }
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

// SIGTERM arrives in the middle of a take, and Lumora must close the file before it exits.
// Recording for 1.5 s leaves room above the 1.0 s asked for, so a file that merely opens is not
// enough.
TEST_F(LumoraEndToEnd, ATerminationSignalWhileRecordingFinishesTheTake) {
    writeSettings({{"onboarded", true}, {"countdown", false}, {"cameraOn", false}});
    launch();
    key("ctrl+alt+r");
    ASSERT_TRUE(waitFor([&] { return !recordings().isEmpty(); }, 15s));
    recordFor(1.5);
    ::kill(static_cast<pid_t>(pid()), SIGTERM);
    ASSERT_TRUE(m_lumora.waitForFinished(20000));
    const QJsonObject info = probe(m_folder + "/" + recordings().first());
    EXPECT_FALSE(info["streams"].toArray().isEmpty());
    EXPECT_GT(info["format"].toObject()["duration"].toString().toDouble(), 1.0);
}

// Starts the process directly instead of through launch(), because the first request has to travel
// on the command line of the start itself.
TEST_F(LumoraEndToEnd, CommandLineRemoteStartsLumoraThenPausesResumesAndStopsTheTake) {
    writeSettings({{"onboarded", true}, {"countdown", false}, {"cameraOn", false}});
    // Not running yet: this start becomes Lumora and then carries out its own request.
    m_lumora.start(QStringLiteral(LUMORA_BINARY), {"--toggle-recording"});
    ASSERT_TRUE(m_lumora.waitForStarted());
    ASSERT_TRUE(waitFor([&] { return !recordings().isEmpty(); }, 20s)) << "the remote did not start a take";
    // One clock for all three requests, started when the take's file is seen. What each request
    // returns goes to expectRecordedTime(), which compares the file's length with them.
    QElapsedTimer clock;
    clock.start();
    const QString name = recordings().first();

    recordFor(2.0);
    const Window pause = remote(clock, "--toggle-pause");
    recordFor(1.5);
    const Window resume = remote(clock, "--toggle-pause");
    recordFor(2.0);
    const Window stop = remote(clock, "--toggle-recording");

    const QString base = QFileInfo(name).completeBaseName();
    ASSERT_TRUE(waitFor(
        [&] { return hasWindow(pid(), [&](const XWindow& w) { return w.name.contains(base); }); }, 20s))
        << "the take was not stopped into a review";
    EXPECT_EQ(m_lumora.state(), QProcess::Running) << "one Lumora serves every request";
    // Still one file: the last toggle stopped the take and did not begin another.
    EXPECT_EQ(recordings().size(), 1);
    expectRecordedTime(probe(m_folder + "/" + name)["format"].toObject()["duration"].toString().toDouble(), pause,
                       resume, stop);
}

// A Wayland desktop that offers global shortcuts through its portal (here a fake one on a
// private bus; the session is forced to Wayland, where X11 key grabs would be useless).
TEST_F(LumoraEndToEnd, OnWaylandTheHotKeysAreBoundThroughThePortalAndWithoutItTheRemoteStillWorks) {
    writeSettings({{"onboarded", true}, {"countdown", false}, {"cameraOn", false}});
    // Declared outside the inner block, so the bus outlives the portal and serves the second
    // launch as well.
    PrivateSessionBus bus;
    ASSERT_FALSE(bus.address().isEmpty());
    QProcessEnvironment wayland = bus.environment();
    wayland.insert("LUMORA_SESSION", "wayland");
    {
        // Lives only in this block: its end takes the portal off the bus, which gives the second
        // launch a session without one.
        FakePortalProcess portal(QStringLiteral(FAKE_PORTAL_PATH), bus);
        ASSERT_TRUE(portal.waitUntilReady());
        launch(wayland);
        // The shortcuts must be bound before any is activated, so this wait comes ahead of the two
        // "activate" commands.
        ASSERT_TRUE(portal.waitForLine("bind 2", 20s)) << "Lumora never bound its shortcuts";
        EXPECT_TRUE(portal.waitForLine("shortcut toggle-recording CTRL+ALT+r Start or stop recording"));
        EXPECT_TRUE(portal.waitForLine("shortcut toggle-pause CTRL+ALT+p Pause or resume recording"));
        portal.send("activate toggle-recording");
        portal.send("activate toggle-pause");
        // Quitting closes the session, so the desktop can give the keys back.
        ::kill(static_cast<pid_t>(pid()), SIGTERM);
        ASSERT_TRUE(m_lumora.waitForFinished(20000));
        // A crash would also end the process and satisfy the wait above; the exit status tells the
        // two apart.
        EXPECT_EQ(m_lumora.exitStatus(), QProcess::NormalExit) << "an Activated signal broke Lumora";
        EXPECT_TRUE(portal.waitForLine("closed-by-client"));
    }

    // The same session without any portal: nothing is bound, the remote still reaches Lumora.
    launch(wayland);
    // Exit code 0 is the remote's own; the last check makes sure that the running Lumora survived
    // both requests.
    EXPECT_EQ(lumora({"--toggle-recording"}, wayland).exitCode, 0);
    EXPECT_EQ(lumora({"--toggle-pause"}, wayland).exitCode, 0);
    EXPECT_EQ(m_lumora.state(), QProcess::Running);
}

TEST_F(LumoraEndToEnd, HelpAndUsageErrorsNeedNoDesktopAndRecordNothing) {
    // Without these variables no display can be found, so a start that tried to open a window
    // before reading its arguments would fail here.
    QProcessEnvironment bare = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "XDG_SESSION_TYPE"})
        bare.remove(QString::fromLatin1(name));

    const Outcome help = lumora({"--help"}, bare);
    EXPECT_EQ(help.exitCode, 0);
    EXPECT_TRUE(help.out.contains("--toggle-recording")) << help.out.toStdString();

    const Outcome unknown = lumora({"--record-now"}, bare);
    // Usage errors have their own code, 2, apart from the 1 of a start beside a frozen Lumora. The
    // message goes to standard error and standard output stays empty.
    EXPECT_EQ(unknown.exitCode, 2);
    EXPECT_TRUE(unknown.err.contains("unknown option '--record-now'")) << unknown.err.toStdString();
    EXPECT_TRUE(unknown.out.isEmpty());

    // Runs with the full environment, where a recording would be possible, so the empty folder
    // shows that neither of the two actions was carried out.
    const Outcome twoActions = lumora({"--toggle-recording", "--toggle-pause"});
    EXPECT_EQ(twoActions.exitCode, 2);
    EXPECT_TRUE(recordings().isEmpty());
}

} // namespace
