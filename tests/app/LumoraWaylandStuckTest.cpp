// The real lumora binary in the headless GNOME session, on the paths that used to leave it stuck:
// the sharing dialog asked for by the remote while the welcome window is up, Lumora's other
// windows during a take (the portal records the whole monitor), sharing ended from the desktop
// during the countdown, and a start after PipeWire died, with a logout while an alert is open.
#include "EndToEnd.h"
#include "WaitFor.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QStandardPaths>

#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

namespace {

using namespace std::chrono_literals;
using namespace EndToEnd;

// The test outlives PipeWire, so it is a client of nothing in the session: its Qt runs offscreen.
const bool kOffscreen = qputenv("QT_QPA_PLATFORM", "offscreen");


int agentLines(const QString& what) {
    QFile log(qEnvironmentVariable("LUMORA_SESSION_DIR") + "/logs/agent.log");
    return log.open(QIODevice::ReadOnly) ? static_cast<int>(log.readAll().count(what.toUtf8())) : 0;
}

// This session's PipeWire daemon: the one process of that name with this session's runtime folder.
pid_t sessionPipeWire() {
    const QByteArray runtime = "XDG_RUNTIME_DIR=" + qgetenv("XDG_RUNTIME_DIR");
    for (const QString& pid : QDir("/proc").entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm("/proc/" + pid + "/comm");
        if (!comm.open(QIODevice::ReadOnly) || comm.readAll().trimmed() != "pipewire")
            continue;
        QFile environ("/proc/" + pid + "/environ");
        if (environ.open(QIODevice::ReadOnly) && environ.readAll().split('\0').contains(runtime))
            return static_cast<pid_t>(pid.toInt());
    }
    return 0;
}

class LumoraWaylandStuck : public ::testing::Test {
protected:
    void SetUp() override {
        m_folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation) + "/Lumora";
        m_settings =
            QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + "/Lumora/settings.json";
        QDir().mkpath(QFileInfo(m_settings).absolutePath());
    }
    void TearDown() override {
        if (m_lumora.state() != QProcess::NotRunning) {
            m_lumora.kill();
            m_lumora.waitForFinished();
        }
    }
    // Onboarded, without sound (the second test takes the sound server away); a grant an earlier
    // test kept stays.
    void writeSettings(bool countdown) {
        QJsonObject settings{{"onboarded", true}, {"countdown", countdown}, {"cameraOn", false},
                             {"micOn", false},    {"systemAudio", false}};
        QFile old(m_settings);
        if (old.open(QIODevice::ReadOnly))
            if (const QJsonValue tokens = QJsonDocument::fromJson(old.readAll())["screenCastRestoreTokens"];
                tokens.isObject())
                settings["screenCastRestoreTokens"] = tokens;
        QSaveFile f(m_settings);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(settings).toJson());
        ASSERT_TRUE(f.commit());
    }
    void launch() {
        m_lumora.setProcessEnvironment(desktopEnvironment());
        m_lumora.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_lumora.start(QStringLiteral(LUMORA_BINARY), {});
        ASSERT_TRUE(m_lumora.waitForStarted());
    }
    void toggle() { EXPECT_EQ(lumora({"--toggle-recording"}, desktopEnvironment()).exitCode, 0); }

    QStringList recordings() const { return QDir(m_folder).entryList({"*.mov"}, QDir::Files, QDir::Name); }
    QString newRecording(const QStringList& before) const {
        for (const QString& f : recordings())
            if (!before.contains(f))
                return f;
        return {};
    }
    // A take that records: its file appears and grows.
    QString recordingTake(const QStringList& before, std::chrono::seconds within) const {
        QString take;
        if (!waitFor([&] { return !(take = newRecording(before)).isEmpty(); }, within))
            return {};
        const QString path = m_folder + "/" + take;
        const qint64 size = QFileInfo(path).size();
        return waitFor([&] { return QFileInfo(path).size() > size; }, 30s) ? take : QString();
    }
    bool shows(const std::function<bool(const XWindow&)>& match) const { return hasWindow(m_lumora.processId(), match); }
    bool showsWelcome() const {
        return shows([](const XWindow& w) { return w.size.width() == 460; });
    }
    bool showsReviewOf(const QString& take) const {
        const QString base = QFileInfo(take).completeBaseName();
        return shows([&](const XWindow& w) { return w.name.contains(base); });
    }
    bool showsAlert(const QString& title) const {
        return shows([&](const XWindow& w) { return w.name.startsWith(title); });
    }

    QProcess m_lumora;
    QString m_folder, m_settings;
};

TEST_F(LumoraWaylandStuck, TheDialogIsNeverCoveredOtherWindowsStayOutOfTakesAndEndedSharingNeverLocksRecording) {
    writeSettings(/*countdown*/ true);
    launch();
    // No grant yet: the welcome window is up, and the remote asks for the desktop's consent.
    ASSERT_TRUE(waitFor([&] { return showsWelcome(); }, 60s)) << "no welcome window";
    toggle();
    bool asideBeforeTheTake = false;
    ASSERT_TRUE(waitFor(
        [&] {
            asideBeforeTheTake = !showsWelcome() && recordings().isEmpty();
            return asideBeforeTheTake || !recordings().isEmpty();
        },
        60s));
    EXPECT_TRUE(asideBeforeTheTake) << "the welcome window stayed over the sharing dialog";
    const QString first = recordingTake({}, 120s);
    ASSERT_FALSE(first.isEmpty()) << "the consent from the remote did not lead to a take";
    EXPECT_EQ(agentLines("dialog seen after"), 1);
    EXPECT_FALSE(showsWelcome()) << "the welcome window is in the take";
    toggle();
    ASSERT_TRUE(waitFor([&] { return showsReviewOf(first); }, 30s)) << "the take was not stopped into a review";
    // Lumora's windows come back before the review opens; the onboarded user's welcome window,
    // open only because sharing was not allowed yet, has had its answer.
    EXPECT_FALSE(showsWelcome()) << "the welcome window came back after Share";

    // The cast ends from the desktop while "3, 2, 1" shows: the start fails and tells why, and
    // leaves neither an empty file nor a recorder that refuses the next take.
    const int castsBefore = agentLines("a cast started without a dialog");
    toggle();
    ASSERT_TRUE(waitFor([&] { return agentLines("a cast started without a dialog") > castsBefore; }, 30s))
        << "the remembered grant was not used";
    EXPECT_FALSE(showsReviewOf(first)) << "the review window is in the countdown";
    ASSERT_EQ(QProcess::execute(QStringLiteral(LUMORA_WAYLAND_SESSION), {"--end-sharing"}), 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert("Couldn't start recording") || showsAlert("Recording stopped"); }, 30s));
    ASSERT_TRUE(showsAlert("Couldn't start recording")) << "the sharing ended after the countdown, not during it";
    EXPECT_TRUE(waitFor([&] { return recordings() == QStringList{first}; }, 10s))
        << "left behind: " << recordings().join(", ").toStdString();

    // The alert stays open (it waits for nobody); the next take records, with the earlier
    // review window and the alert out of it until the stop.
    toggle();
    const QString next = recordingTake({first}, 60s);
    ASSERT_FALSE(next.isEmpty()) << "the next start did not record";
    EXPECT_FALSE(showsReviewOf(first)) << "the earlier review window is in the take";
    EXPECT_FALSE(showsAlert("Couldn't start recording")) << "the alert is in the take";
    toggle();
    ASSERT_TRUE(waitFor([&] { return showsReviewOf(next); }, 30s));
    EXPECT_TRUE(waitFor([&] { return showsReviewOf(first) && showsAlert("Couldn't start recording"); }, 10s))
        << "the windows put aside did not come back";
    const QJsonArray streams = probe(m_folder + "/" + next)["streams"].toArray();
    ASSERT_EQ(streams.size(), 1);
    EXPECT_EQ(streams[0].toObject()["codec_name"], "h264");
}

// Last: it takes the session's PipeWire away.
TEST_F(LumoraWaylandStuck, AStartAfterPipeWireDiedFailsAtOnceAndALogoutIsHonouredWithAnAlertOpen) {
    writeSettings(/*countdown*/ false);
    launch();
    ASSERT_TRUE(waitFor([&] { return shows(isControlPanel); }, 60s)) << "no control panel";
    const QStringList earlier = recordings();
    toggle();
    const QString take = recordingTake(earlier, 120s);
    ASSERT_FALSE(take.isEmpty());
    recordFor(1.0);
    const pid_t pipewire = sessionPipeWire();
    ASSERT_GT(pipewire, 0) << "no PipeWire of this session";
    ASSERT_EQ(::kill(pipewire, SIGKILL), 0);
    ASSERT_TRUE(waitFor([&] { return showsAlert("Recording stopped"); }, 30s)) << "the take did not stop";
    EXPECT_TRUE(waitFor([&] { return showsReviewOf(take); }, 30s)) << "the take was not kept";
    EXPECT_FALSE(probe(m_folder + "/" + take)["streams"].toArray().isEmpty());

    QElapsedTimer clock;
    clock.start();
    toggle();
    ASSERT_TRUE(waitFor([&] { return showsAlert("Couldn't start recording"); }, 30s)) << "the start hung";
    const double failedAfter = clock.elapsed() / 1000.0;
    std::printf("a start without PipeWire failed after %.2f s\n", failedAfter);
    EXPECT_LT(failedAfter, 5.0);
    const QStringList kept = recordings();
    EXPECT_TRUE(kept.contains(take));
    EXPECT_TRUE(waitFor([&] { return recordings() == kept && recordings().size() == earlier.size() + 1; }, 5s))
        << "left behind: " << recordings().join(", ").toStdString();

    // Logging out with both alerts open.
    clock.restart();
    ::kill(static_cast<pid_t>(m_lumora.processId()), SIGTERM);
    ASSERT_TRUE(m_lumora.waitForFinished(10000)) << "SIGTERM was not honoured";
    const double quitAfter = clock.elapsed() / 1000.0;
    std::printf("SIGTERM honoured after %.2f s\n", quitAfter);
    EXPECT_EQ(m_lumora.exitStatus(), QProcess::NormalExit);
    EXPECT_LT(quitAfter, 2.0); // the process's own end (sanitizers) included
}

} // namespace
