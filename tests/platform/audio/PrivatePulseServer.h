#pragma once

#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A sound server of the test's own, on its own socket, with a 48 kHz float null sink "speakers"
// and a 440 Hz sine source "mic". A test may kill it or unplug its devices without touching the
// session's server; it is killed by its process id at the end.
class PrivatePulseServer final {
public:
    PrivatePulseServer();
    ~PrivatePulseServer();

    // Empty when the server runs; otherwise what went wrong.
    QString start();
    QString address() const;
    // pactl against this server; true when it succeeded.
    bool pactl(const QStringList& arguments);
    void kill();

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
};
