#include "CrashEndToEnd.h"

#include <QDirIterator>
#include <QTemporaryFile>

#include <unistd.h>

using namespace CrashEndToEnd;

namespace {

// The test outlives the session's X server, so it must not be one of its clients: its Qt runs
// offscreen, set before main() makes the application.
const bool kOffscreen = qputenv("QT_QPA_PLATFORM", "offscreen");

// The session's own X server: the Xvfb that the headless session (this test's parent) started.
pid_t sessionXServer() {
    const QString parent = QString::number(getppid());
    QDirIterator it("/proc", QDir::Dirs | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString dir = it.next();
        QFile stat(dir + "/stat");
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        // pid (comm) state ppid ...
        const QString line = QString::fromLatin1(stat.readAll());
        const int close = line.lastIndexOf(')');
        const QStringList rest = line.mid(close + 2).split(' ');
        if (line.contains("(Xvfb)") && rest.size() > 1 && rest[1] == parent)
            return pid_t(QFileInfo(dir).fileName().toInt());
    }
    return 0;
}

class LumoraDisplayLoss : public Session {
protected:
    void TearDown() override {
        Session::TearDown();
        if (m_xvfb.state() != QProcess::NotRunning) {
            m_xvfb.terminate();
            m_xvfb.waitForFinished();
        }
    }
    // A display of the test's own for the next launch, the session's being gone.
    QString startAnotherXServer() {
        QTemporaryFile number;
        EXPECT_TRUE(number.open());
        m_xvfb.start(
            "sh",
            {"-c",
             "exec Xvfb -displayfd 3 -screen 0 1920x1080x24 +extension Composite -nolisten tcp 3>\"$0\"",
             number.fileName()});
        EXPECT_TRUE(m_xvfb.waitForStarted());
        QString display;
        waitFor(
            [&] {
                QFile f(number.fileName());
                if (f.open(QIODevice::ReadOnly))
                    display = QString::fromLatin1(f.readAll()).trimmed();
                return !display.isEmpty() && QProcess::execute("xdpyinfo", {"-display", ":" + display}) == 0;
            },
            20s);
        return ":" + display;
    }

    QProcess m_xvfb;
};

// The X server goes away mid-take and the toolkit ends the process before any stop can run: the
// take is finished on the way out, and the next launch reviews it and says what happened.
TEST_F(LumoraDisplayLoss, TheXServerGoingAwayKeepsTheTake) {
    const pid_t xserver = sessionXServer();
    ASSERT_GT(xserver, 0) << "no X server of this session";
    launch();
    startTake();
    const QString file = take();
    ASSERT_FALSE(file.isEmpty());
    constexpr double kSeconds = 6;
    recordFor(kSeconds);
    ::kill(xserver, SIGKILL);
    ASSERT_TRUE(m_lumora.waitForFinished(30000)) << "Lumora outlived its display";

    EXPECT_EQ(layoutOf(file), FragmentedMovie::Layout::Standard) << "finished on the way out";
    const Playable kept = playable(file);
    EXPECT_GE(kept.videoSeconds, kSeconds - 2);
    EXPECT_EQ(kept.audioChannels, (std::vector<int>{1, 2}));
    EXPECT_TRUE(kept.decodesCleanly) << kept.decodeErrors.toStdString();
    ASSERT_EQ(listed().size(), 1u) << "listed until the user has been told";

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("DISPLAY", startAnotherXServer());
    qputenv("DISPLAY", env.value("DISPLAY").toLocal8Bit()); // xdotool looks there too
    expectRecoveredAtNextLaunch(file, env);
}

} // namespace
