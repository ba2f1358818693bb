#pragma once

#include "PrivateSessionBus.h"
#include "WaitFor.h"

#include <QProcess>
#include <QStringList>

#include <chrono>

// Runs a fake desktop portal (a test program speaking lines on stdin/stdout) on a private bus
// and collects what it reports.
class FakePortalProcess {
public:
    FakePortalProcess(const QString& program, const PrivateSessionBus& bus,
                      const QStringList& arguments = {}) {
        m_process.setProcessEnvironment(bus.environment());
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(program, arguments);
    }
    ~FakePortalProcess() {
        m_process.closeWriteChannel(); // the fake ends when its input does
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished();
    }

    bool waitUntilReady() { return waitForLine(QStringLiteral("ready")); }

    void send(const QString& command) {
        m_process.write(command.toUtf8() + '\n');
        m_process.waitForBytesWritten(5000);
    }

    // Waits until the fake printed `line` (reading everything it printed before).
    bool waitForLine(const QString& line, std::chrono::milliseconds deadline = std::chrono::seconds(10)) {
        return waitFor(
            [&] {
                readLines();
                return m_lines.contains(line);
            },
            deadline);
    }

    const QStringList& lines() {
        readLines();
        return m_lines;
    }

private:
    void readLines() {
        while (m_process.canReadLine())
            m_lines.append(QString::fromUtf8(m_process.readLine()).trimmed());
    }

    QProcess m_process;
    QStringList m_lines;
};
