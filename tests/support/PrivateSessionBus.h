#pragma once

#include "WaitFor.h"

#include <QProcess>
#include <QString>

#include <chrono>

// A D-Bus session bus of the test's own (dbus-daemon), so fakes of desktop services can own
// their well-known names without touching anyone else's bus. Stopped by its own process id.
class PrivateSessionBus {
public:
    PrivateSessionBus() {
        m_daemon.start(QStringLiteral("dbus-daemon"),
                       {QStringLiteral("--session"), QStringLiteral("--nofork"),
                        QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1")});
        if (!m_daemon.waitForStarted(10000))
            return;
        waitFor([&] { return m_daemon.canReadLine() || m_daemon.state() == QProcess::NotRunning; },
                std::chrono::seconds(10));
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    }
    ~PrivateSessionBus() {
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(5000))
            m_daemon.kill();
        m_daemon.waitForFinished();
    }
    PrivateSessionBus(const PrivateSessionBus&) = delete;
    PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;

    // Ends the daemon as a crash would: every connection to it drops.
    void kill() {
        m_daemon.kill();
        m_daemon.waitForFinished(5000);
    }

    // Empty when the daemon did not start.
    const QString& address() const { return m_address; }

    // The environment for a process that should see this bus as its session bus.
    QProcessEnvironment
    environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const {
        base.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        return base;
    }

private:
    QProcess m_daemon;
    QString m_address;
};
