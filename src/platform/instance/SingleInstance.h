#pragma once

#include "platform/base/Error.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <deque>

class QLocalServer;
class QLocalSocket;

// One Lumora per user and display: a second start hands its request over to the running
// instance (come forward, or one of the command-line remote's actions) and then ends. The
// running instance listens on a local socket in the user's runtime folder.
class SingleInstance final : public QObject {
    Q_OBJECT

public:
    enum class Role {
        Primary,  // this process is the running instance now
        Secondary // another instance runs and took the request; this process should exit 0
    };

    // What a start asks of the running instance.
    enum class Request {
        Activate,        // come forward (a plain start)
        ToggleRecording, // start a recording, or stop the one that runs
        TogglePause      // pause or resume the running recording
    };
    Q_ENUM(Request)

    explicit SingleInstance(QString serverName = defaultServerName(), QObject* parent = nullptr);
    ~SingleInstance() override;

    // Needs the application object. Leftovers of a crashed run (a socket nobody listens on, a
    // lock of a dead process) are cleared. Fails when a running instance does not answer in
    // time or the socket cannot be created. As Primary, the request is the caller's to carry
    // out once it is up.
    Result<Role> claim(Request request, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    Result<Role> claim(std::chrono::milliseconds timeout = std::chrono::seconds(5)) {
        return claim(Request::Activate, timeout);
    }

    const QString& serverName() const { return m_serverName; }

    // "$XDG_RUNTIME_DIR/lumora-<display>.instance" (Qt's private runtime folder without it), for
    // the session's display: $DISPLAY on X11, $WAYLAND_DISPLAY on Wayland.
    static QString serverNameFor(const QString& sessionDisplay);
    // The name for $DISPLAY.
    static QString defaultServerName();

    // Whether a claim() error means another Lumora holds the name (running but frozen, or a
    // start stuck half-way): this start must not run beside it. Other errors (the socket could
    // not be made) leave this start free to run alone.
    static bool isHeldByAnotherInstance(const Error& error);

    // Connections held open at once. A request is one line answered at once, so a few starts
    // at the same moment (a hot key held down) come nowhere near it; beyond it the oldest goes,
    // so a flood of silent clients costs at most this many descriptors and never locks the
    // remote out.
    static constexpr int kMostClients = 16;

signals:
    // Another start of Lumora asked this instance to come forward.
    void activationRequested();
    // Another start passed one of the remote's actions (never Request::Activate).
    void remoteRequested(SingleInstance::Request request);

private:
    enum class Answer { NoServer, Acknowledged, NoAnswer };

    Answer askRunningInstance(Request request, std::chrono::milliseconds timeout);
    void acceptConnections();
    void readRequest(QLocalSocket* socket);

    QString m_serverName;
    QLocalServer* m_server = nullptr;
    std::deque<QPointer<QLocalSocket>> m_clients; // oldest first; each deleted later once it goes
};
