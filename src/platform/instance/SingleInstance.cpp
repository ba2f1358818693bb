#include "platform/instance/SingleInstance.h"

#include <QDir>
#include <QEventLoop>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTimer>

#include <optional>

namespace {

const QByteArray kActivate = QByteArrayLiteral("activate\n");
const QByteArray kToggleRecording = QByteArrayLiteral("toggle-recording\n");
const QByteArray kTogglePause = QByteArrayLiteral("toggle-pause\n");
const QByteArray kAcknowledge = QByteArrayLiteral("ok\n");
// A request is one short line; anything longer is not from Lumora.
constexpr qint64 kMaxRequestBytes = 64;
// A client that connects and says nothing is dropped after this.
constexpr std::chrono::milliseconds kRequestDeadline = std::chrono::seconds(5);

// The one mapping between requests and their text; requestFor searches through it, so both
// directions stay in step. A new request must be added here and to the list in requestFor, or it
// will be sent as "activate" or refused on arrival.
QByteArray lineFor(SingleInstance::Request request) {
    switch (request) {
    case SingleInstance::Request::ToggleRecording:
        return kToggleRecording;
    case SingleInstance::Request::TogglePause:
        return kTogglePause;
    case SingleInstance::Request::Activate:
        break;
    }
    return kActivate;
}

// Compares the whole line including its newline, so a truncated or extended line yields nullopt.
std::optional<SingleInstance::Request> requestFor(const QByteArray& line) {
    for (const SingleInstance::Request request :
         {SingleInstance::Request::Activate, SingleInstance::Request::ToggleRecording,
          SingleInstance::Request::TogglePause})
        if (line == lineFor(request))
            return request;
    return std::nullopt;
}

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject* parent)
    : QObject(parent)
    , m_serverName(std::move(serverName)) {}

SingleInstance::~SingleInstance() {
    if (m_server)
        m_server->close(); // removes the socket file
}

QString SingleInstance::defaultServerName() {
    return serverNameFor(qEnvironmentVariable("DISPLAY"));
}

QString SingleInstance::serverNameFor(const QString& sessionDisplay) {
    QString display = sessionDisplay;
    // Replaces characters such as ':' and '/', so the display cannot add folders to the path. ":0"
    // becomes "_0" and gives "lumora-_0.instance".
    display.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9.]")), QStringLiteral("_"));
    const QString name = display.isEmpty() ? QStringLiteral("lumora.instance")
                                           : QStringLiteral("lumora-%1.instance").arg(display);
    return QDir(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation)).filePath(name);
}

bool SingleInstance::isHeldByAnotherInstance(const Error& error) {
    return error.kind == ErrorKind::HeldElsewhere;
}

Result<SingleInstance::Role> SingleInstance::claim(Request request, std::chrono::milliseconds timeout) {
    // A repeated claim by the instance that already listens succeeds at once, without sending a
    // request to itself.
    if (m_server && m_server->isListening())
        return Role::Primary;

    // Two starts at the same moment must not both find no server, and then the second remove
    // the first one's socket.
    QLockFile lock(m_serverName + QStringLiteral(".lock"));
    // The lock is held until claim returns, by which time the server listens or the attempt has
    // failed. Waiting for it and asking the running instance each get the full timeout, so a claim
    // can take about twice that long.
    if (!lock.tryLock(static_cast<int>(timeout.count())))
        return Error::of(ErrorKind::HeldElsewhere,
                         QStringLiteral("Another start of Lumora is under way. Try again in a moment."));

    // Only NoServer may go on to remove the socket file. A silent instance still owns it, and
    // removing it would let two instances run side by side.
    switch (askRunningInstance(request, timeout)) {
    case Answer::Acknowledged:
        return Role::Secondary;
    case Answer::NoAnswer:
        return Error::of(
            ErrorKind::HeldElsewhere,
            QStringLiteral("Lumora is already running but does not respond. Quit it and try again."));
    case Answer::NoServer:
        break;
    }

    // Whatever socket file is left belongs to a run that is gone.
    QLocalServer::removeServer(m_serverName);
    auto* server = new QLocalServer(this);
    // Limits the socket to the same user; it must be set before listen, which creates the socket
    // with these permissions.
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_serverName)) {
        const QString reason = server->errorString();
        delete server;
        return Error::lumora(QStringLiteral("Could not create %1: %2").arg(m_serverName, reason));
    }
    // Stored only after listen has succeeded, so a failed claim leaves m_server as it was and can
    // be tried again.
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnections);
    return Role::Primary;
}

// Sends one request and waits in a local event loop until a reply, an error or the deadline
// settles the answer. The lambdas capture locals by reference, which works because the loop,
// socket and timer all live until this method returns.
SingleInstance::Answer SingleInstance::askRunningInstance(Request request,
                                                          std::chrono::milliseconds timeout) {
    QLocalSocket socket;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool connected = false;
    bool done = false;
    Answer answer = Answer::NoServer;
    QByteArray reply;

    auto finish = [&](Answer result) {
        // The first result wins; a later error or timeout cannot replace it.
        if (done)
            return;
        done = true;
        answer = result;
        loop.quit();
    };
    // The running instance answers from its event loop; a local loop here keeps this working
    // when both ends live in one process too.
    connect(&socket, &QLocalSocket::connected, &loop, [&] {
        connected = true;
        socket.write(lineFor(request));
    });
    connect(&socket, &QLocalSocket::readyRead, &loop, [&] {
        // A reply may come in pieces, so they are gathered until a newline appears. "o" followed
        // by "k\n" still counts as acknowledged, while any other complete line is NoAnswer.
        reply += socket.readAll();
        if (reply.contains('\n'))
            finish(reply == kAcknowledge ? Answer::Acknowledged : Answer::NoAnswer);
        else if (reply.size() > kMaxRequestBytes)
            finish(Answer::NoAnswer);
    });
    connect(&socket, &QLocalSocket::errorOccurred, &loop, [&](QLocalSocket::LocalSocketError error) {
        // Only a failure before the connection stands proves that nobody listens. The same error
        // kinds afterwards, or any other error, mean that somebody may hold the name.
        const bool nobodyListens = !connected && (error == QLocalSocket::ServerNotFoundError ||
                                                  error == QLocalSocket::ConnectionRefusedError);
        finish(nobodyListens ? Answer::NoServer : Answer::NoAnswer);
    });
    connect(&deadline, &QTimer::timeout, &loop, [&] { finish(Answer::NoAnswer); });

    socket.connectToServer(m_serverName);
    // connectToServer can fail right away and call finish before the loop runs. That quit would
    // have no effect on a later exec, so the loop must not be entered then.
    if (!done) {
        deadline.start(timeout);
        loop.exec();
    }
    socket.abort();
    return answer;
}

void SingleInstance::acceptConnections() {
    while (QLocalSocket* socket = m_server->nextPendingConnection()) {
        std::erase_if(m_clients, [](const QPointer<QLocalSocket>& client) {
            return !client || client->state() == QLocalSocket::UnconnectedState;
        });
        while (m_clients.size() >= static_cast<size_t>(kMostClients)) {
            if (QLocalSocket* oldest = m_clients.front()) {
                oldest->abort();
                oldest->deleteLater();
            }
            m_clients.pop_front();
        }
        m_clients.emplace_back(socket);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { readRequest(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        QTimer::singleShot(kRequestDeadline, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        if (socket->bytesAvailable() > 0)
            readRequest(socket);
    }
}

void SingleInstance::readRequest(QLocalSocket* socket) {
    while (socket->canReadLine()) {
        // The limit is one byte above the maximum: an overlong line comes back cut off without its
        // newline and so matches no request.
        const std::optional<Request> request = requestFor(socket->readLine(kMaxRequestBytes + 1));
        if (!request) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        socket->write(kAcknowledge);
        // Pushes the acknowledgement out before the signal is emitted, since a slow receiver would
        // otherwise hold up the reply until the asking process times out.
        socket->flush();
        if (*request == Request::Activate)
            emit activationRequested();
        else
            emit remoteRequested(*request);
    }
    // Without a newline canReadLine stays false, so this bounds what an unfinished line can pile
    // up.
    if (socket->bytesAvailable() > kMaxRequestBytes) {
        socket->abort();
        socket->deleteLater();
    }
}
