#pragma once

#include "platform/base/Error.h"

#include <QObject>

#include <memory>

class QSocketNotifier;

// Turns SIGTERM, SIGINT and SIGHUP (logout, kill, Ctrl+C) into a Qt signal on the main thread,
// so a running recording can be finished before the process ends. The signal handler only
// writes the signal number into a socket pair; the main loop reads it.
class TerminationSignals final : public QObject {
    Q_OBJECT

public:
    // Create on the main thread. One per process: a second install while the first lives fails.
    // The previous dispositions come back when the object is destroyed.
    static Result<std::unique_ptr<TerminationSignals>> install();
    ~TerminationSignals() override;

signals:
    // Once per delivered signal, on the main thread.
    void terminationRequested(int signalNumber);

private:
    TerminationSignals(int readFd, int writeFd);
    void drain();

    int m_readFd;
    int m_writeFd;
    QSocketNotifier* m_notifier;
};
