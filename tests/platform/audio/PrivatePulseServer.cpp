/*
 * Runs a pulseaudio daemon as a child process, with its script, socket, state and log in one
 * temporary folder. start() writes the script, launches the daemon and returns only once pactl
 * gets an answer or something fails. address() names the socket that the script opens, and both
 * pactl() and the tests' clients connect through it.
 */
#include "PrivatePulseServer.h"

#include "WaitFor.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

PrivatePulseServer::PrivatePulseServer()
    : m_dir(QDir::tempPath() + QStringLiteral("/lumora-pa-XXXXXX")) {}

// Runs before the members are destroyed, so the daemon is killed before its folder is removed.
PrivatePulseServer::~PrivatePulseServer() {
    kill();
}

QString PrivatePulseServer::address() const {
    return QStringLiteral("unix:") + m_dir.filePath(QStringLiteral("native"));
}

QString PrivatePulseServer::start() {
    if (!m_dir.isValid())
        return QStringLiteral("no temporary folder");
    const QStringList moduleDirs =
        QDir(QStringLiteral("/usr/lib")).entryList({QStringLiteral("pulse-*")}, QDir::Dirs);
    if (moduleDirs.isEmpty())
        return QStringLiteral("no PulseAudio modules in /usr/lib");
    QFile script(m_dir.filePath(QStringLiteral("default.pa")));
    if (!script.open(QIODevice::WriteOnly))
        return QStringLiteral("can't write the server's script");
    script.write(
        QStringLiteral(
            "load-module module-native-protocol-unix auth-anonymous=1 socket=%1\n"
            "load-module module-null-sink sink_name=speakers rate=48000 format=float32le channels=2\n"
            "load-module module-sine-source source_name=mic frequency=440 rate=48000\n"
            "set-default-sink speakers\n"
            "set-default-source mic\n")
            .arg(m_dir.filePath(QStringLiteral("native")))
            .toUtf8());
    // Closing flushes the script to disk before the daemon reads it.
    script.close();

    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir.path());
    env.insert(QStringLiteral("PULSE_STATE_PATH"), m_dir.path());
    env.remove(QStringLiteral("PULSE_SERVER"));
    // Without a display the daemon does not try to launch a D-Bus daemon through X11, which
    // would outlive the test.
    env.remove(QStringLiteral("DISPLAY"));
    m_daemon.setProcessEnvironment(env);
    m_daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_daemon.setStandardOutputFile(QProcess::nullDevice());
    // -n skips the default script, so only the devices loaded by ours exist. Staying in the
    // foreground keeps the daemon the direct child that kill() ends, and an idle time of -1 keeps
    // it running while no client is connected.
    m_daemon.start(QStringLiteral("pulseaudio"),
                   {QStringLiteral("-n"), QStringLiteral("-F"), script.fileName(),
                    QStringLiteral("--daemonize=no"), QStringLiteral("--use-pid-file=no"),
                    QStringLiteral("--disable-shm=yes"), QStringLiteral("--exit-idle-time=-1"),
                    QStringLiteral("--log-target=file:") + m_dir.filePath(QStringLiteral("log")),
                    QStringLiteral("-p"),
                    QStringLiteral("/usr/lib/") + moduleDirs.first() + QStringLiteral("/modules")});
    if (!m_daemon.waitForStarted(10000))
        return QStringLiteral("pulseaudio did not start: ") + m_daemon.errorString();
    const bool up = waitFor(
        [this] {
            // A daemon that exits ends the wait at once instead of using up the 20 s. The socket
            // file is checked first, so pactl is not launched before there is something to connect
            // to.
            return m_daemon.state() != QProcess::Running ||
                   (QFile::exists(m_dir.filePath(QStringLiteral("native"))) &&
                    pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("sources")}));
        },
        std::chrono::seconds(20));
    // The wait also succeeds when the daemon has died, so its state decides here.
    if (!up || m_daemon.state() != QProcess::Running)
        return QStringLiteral("pulseaudio did not come up");
    return {};
}

bool PrivatePulseServer::pactl(const QStringList& arguments) {
    QProcess p;
    p.setStandardOutputFile(QProcess::nullDevice());
    p.setStandardErrorFile(QProcess::nullDevice());
    p.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + address()} + arguments);
    // False as well when pactl can't be launched or takes longer than 10 s.
    return p.waitForFinished(10000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Does nothing when the daemon isn't running, so the destructor may follow a test's own kill().
void PrivatePulseServer::kill() {
    if (m_daemon.state() == QProcess::NotRunning)
        return;
    m_daemon.kill();
    m_daemon.waitForFinished(10000);
}
