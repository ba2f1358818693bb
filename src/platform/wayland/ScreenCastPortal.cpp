#include "platform/wayland/ScreenCastPortal.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusUnixFileDescriptor>
#include <QDBusVariant>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kObject = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRequest = QStringLiteral("org.freedesktop.portal.Request");
const QString kSession = QStringLiteral("org.freedesktop.portal.Session");
// libdbus's own signal, from no sender, when the connection to the bus daemon drops.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocal = QStringLiteral("org.freedesktop.DBus.Local");

// Restore tokens and persist modes came with version 4 of the interface.
constexpr uint kPersistVersion = 4;
// A bit in the portal's mask of source types: tested with & against what it offers, then sent back
// as the type wanted.
constexpr uint kSourceMonitor = 1;
constexpr uint kPersistUntilRevoked = 2;

// Qt never connects a lost session bus again, so nothing more can reach the portal in this run.
Error busLostError() {
    return Error::lumora(QStringLiteral("Lumora lost its connection to the desktop's message bus (D-Bus), which "
                                        "screen capture needs. Restart Lumora once the desktop is back."));
}

// What a failed D-Bus call means to the user.
Error callError(const QDBusError& error) {
    const QString name = error.name();
    // start() refuses a connection that never came up, so a call failing this way had one.
    if (name == QLatin1String("org.freedesktop.DBus.Error.Disconnected"))
        return busLostError();
    if (name == QLatin1String("org.freedesktop.DBus.Error.ServiceUnknown") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner") ||
        name == QLatin1String("org.freedesktop.DBus.Error.NoServer"))
        return Error::lumora(QStringLiteral("Screen capture on Wayland needs the desktop portal "
                                            "(xdg-desktop-portal), and it is not running in this session."));
    if (name == QLatin1String("org.freedesktop.DBus.Error.UnknownInterface") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownMethod") ||
        name == QLatin1String("org.freedesktop.DBus.Error.UnknownProperty") ||
        name == QLatin1String("org.freedesktop.DBus.Error.InvalidArgs"))
        return Error::lumora(
            QStringLiteral("This desktop's portal does not offer screen capture (ScreenCast)."));
    if (name == QLatin1String("org.freedesktop.DBus.Error.NoReply") ||
        name == QLatin1String("org.freedesktop.DBus.Error.Timeout"))
        return Error::lumora(QStringLiteral("The desktop portal did not answer."));
    return Error::lumora(QStringLiteral("The desktop portal failed: %1").arg(error.message()));
}

// Qt leaves a nested a{sv} undecoded as a QDBusArgument, so it is demarshalled here. A value that
// is no map at all gives an empty one, and lookups in it then yield defaults.
QVariantMap asMap(const QVariant& value) {
    if (value.canConvert<QDBusArgument>())
        return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
    return value.toMap();
}

// Reads a D-Bus struct of two integers, such as (1920, 0) for a position. An absent property
// arrives as an invalid QVariant and gives nullopt, as does a value that isn't a struct.
std::optional<std::pair<int, int>> intPair(const QVariant& value) {
    if (!value.canConvert<QDBusArgument>())
        return std::nullopt;
    // Must be const: QDBusArgument overloads beginStructure() on constness, and the non-const one
    // is for writing.
    const QDBusArgument argument = value.value<QDBusArgument>();
    if (argument.currentType() != QDBusArgument::StructureType)
        return std::nullopt;
    int a = 0;
    int b = 0;
    argument.beginStructure();
    argument >> a >> b;
    argument.endStructure();
    return std::make_pair(a, b);
}

// Decodes an array of (node, properties) structs. Node 42 with position (1920, 0) and no size
// comes out with its position set and its size empty. A value that isn't a D-Bus argument gives an
// empty list, which stepAnswered() turns into a failure.
std::vector<ScreenCastStream> parseStreams(const QVariant& value) {
    std::vector<ScreenCastStream> streams;
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        ScreenCastStream stream;
        QVariantMap properties;
        argument.beginStructure();
        argument >> stream.node >> properties;
        argument.endStructure();
        if (auto position = intPair(properties.value(QStringLiteral("position"))))
            stream.position = QPoint(position->first, position->second);
        if (auto size = intPair(properties.value(QStringLiteral("size"))))
            stream.size = QSize(size->first, size->second);
        streams.push_back(stream);
    }
    argument.endArray();
    return streams;
}

// Indexed by the value of the Step enum, so the names must keep its order: 2 gives "Start".
QString stepName(int step) {
    static const char* names[] = {"CreateSession", "SelectSources", "Start"};
    return QString::fromLatin1(names[step]);
}

} // namespace

// State of one start, from start() to finish(). Its existence is what marks a start as under way,
// so late replies check m_pending before they touch it.
struct ScreenCastPortal::Pending {
    ScreenCastRequest request;
    std::function<void(ScreenCastOutcome)> done;
    Step step = Step::CreateSession;
    QString requestPath; // the Request whose Response we wait for; empty between steps
    // Set once CreateSession has answered. finish() closes it unless the outcome is a grant; it is
    // cleared when the session is already gone, so that no Close is sent.
    QString session;
    // This and cursorModes stay 0 if the portal doesn't report them, and selectSources() then
    // leaves out the options that depend on them.
    uint version = 0;
    uint cursorModes = 0;
    std::optional<CursorMode> cursorMode;
    QTimer* timer = nullptr;
};

ScreenCastPortal::ScreenCastPortal(QDBusConnection bus, QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_portalWatcher(
          new QDBusServiceWatcher(kService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this)) {
    connect(m_portalWatcher, &QDBusServiceWatcher::serviceOwnerChanged, this,
            &ScreenCastPortal::portalOwnerChanged);
    m_bus.connect(QString(), kLocalPath, kLocal, QStringLiteral("Disconnected"), this,
                  SLOT(handleBusDisconnected()));
}

// A start still pending ends as cancelled, and its callback runs from inside the destructor.
ScreenCastPortal::~ScreenCastPortal() {
    if (m_pending)
        cancel();
    // closeSession() erases from m_watchedSessions, so the keys are copied first; iterating over
    // the map itself would break at the first erase.
    std::vector<QString> sessions;
    for (const auto& watched : m_watchedSessions)
        sessions.push_back(watched.first);
    for (const QString& session : sessions)
        closeSession(session);
}

void ScreenCastPortal::setSessionClosedHandler(std::function<void(const QString&, const Error&)> handler) {
    m_sessionClosed = std::move(handler);
}

void ScreenCastPortal::setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds start) {
    m_replyTimeout = reply;
    m_startTimeout = start;
}

// Process id plus a counter: process 4242 gets lumora4242_1, then lumora4242_2, so successive
// requests have different paths.
QString ScreenCastPortal::nextToken() {
    return QStringLiteral("lumora%1_%2").arg(::getpid()).arg(++m_counter);
}

// Predicts where the portal will put the Request, so that request() can subscribe before it calls.
// The unique bus name loses its colon and its dots become underscores: sender :1.42 with token
// lumora4242_1 ends in request/1_42/lumora4242_1.
QString ScreenCastPortal::requestPath(const QString& token) const {
    QString sender = m_bus.baseService();
    sender.remove(0, sender.startsWith(QLatin1Char(':')) ? 1 : 0);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    return QStringLiteral("/org/freedesktop/portal/desktop/request/%1/%2").arg(sender, token);
}

void ScreenCastPortal::start(const ScreenCastRequest& request, std::function<void(ScreenCastOutcome)> done) {
    if (m_pending) {
        done(ScreenCastOutcome::failed(
            Error::lumora(QStringLiteral("A screen-sharing request is already under way."))));
        return;
    }
    if (!m_bus.isConnected()) {
        done(ScreenCastOutcome::failed(m_busLost ? busLostError() : callError(m_bus.lastError())));
        return;
    }
    m_pending = std::make_unique<Pending>();
    m_pending->request = request;
    m_pending->done = std::move(done);
    m_pending->timer = new QTimer(this);
    m_pending->timer->setSingleShot(true);
    connect(m_pending->timer, &QTimer::timeout, this, [this] {
        if (!m_pending)
            return;
        const int seconds = int(std::chrono::duration_cast<std::chrono::seconds>(
                                    m_pending->step == Step::Start ? m_startTimeout : m_replyTimeout)
                                    .count());
        if (!m_pending->requestPath.isEmpty())
            m_bus.send(QDBusMessage::createMethodCall(kService, m_pending->requestPath, kRequest,
                                                      QStringLiteral("Close")));
        fail(Error::lumora(
            QStringLiteral("The desktop portal did not answer within %1 seconds.").arg(seconds)));
    });
    readProperties();
}

// Asks for the interface's properties before anything is opened, so an unsuitable portal fails
// with a clear message and leaves no session to clean up.
void ScreenCastPortal::readProperties() {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kObject, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("GetAll"));
    get << kScreenCast;
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(get, int(m_replyTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        if (!m_pending)
            return;
        QDBusPendingReply<QVariantMap> reply = *call;
        if (reply.isError()) {
            fail(callError(reply.error()));
            return;
        }
        const QVariantMap properties = reply.value();
        if (!properties.contains(QStringLiteral("AvailableSourceTypes"))) {
            fail(callError(QDBusError(QDBusError::UnknownInterface, QString())));
            return;
        }
        m_pending->version = properties.value(QStringLiteral("version")).toUInt();
        m_pending->cursorModes = properties.value(QStringLiteral("AvailableCursorModes")).toUInt();
        // The portal reports a mask: 3 & 1 is 1 and passes, 2 & 1 is 0 and fails.
        if (!(properties.value(QStringLiteral("AvailableSourceTypes")).toUInt() & kSourceMonitor)) {
            fail(Error::lumora(QStringLiteral("This desktop's portal can't share a whole monitor.")));
            return;
        }
        createSession();
    });
}

// Sends one portal method and arms the wait for its Response. Two answers come back: the method's
// reply, with the Request's path or an error, and the Response signal, with the result. token must
// equal the handle_token inside arguments, or the predicted path won't match.
void ScreenCastPortal::request(Step step, const QString& method, const QList<QVariant>& arguments,
                               const QString& token, std::chrono::milliseconds timeout) {
    m_pending->step = step;
    // Subscribed before the call: a fast portal may answer before the call's reply is read.
    m_pending->requestPath = requestPath(token);
    m_bus.connect(kService, m_pending->requestPath, kRequest, QStringLiteral("Response"), this,
                  SLOT(handleResponse(QDBusMessage)));
    // Bounds the wait for the Response. The call below keeps the reply bound even for Start,
    // because the portal returns the handle without waiting for the person.
    m_pending->timer->start(timeout);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kObject, kScreenCast, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_replyTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, step](QDBusPendingCallWatcher* reply) {
        reply->deleteLater();
        // The Response may overtake this reply. If CreateSession's reply arrives while
        // SelectSources is waiting, acting on it would swap the newer subscription for an old
        // path.
        if (!m_pending || m_pending->step != step)
            return;
        QDBusPendingReply<QDBusObjectPath> handle = *reply;
        if (handle.isError()) {
            fail(callError(handle.error()));
            return;
        }
        // Portals before version 0.9 chose their own request path.
        const QString path = handle.value().path();
        if (!m_pending->requestPath.isEmpty() && path != m_pending->requestPath) {
            unsubscribeRequest();
            m_pending->requestPath = path;
            m_bus.connect(kService, path, kRequest, QStringLiteral("Response"), this,
                          SLOT(handleResponse(QDBusMessage)));
        }
    });
}

// The disconnect must name the same service, path, interface, signal and slot as the connect did.
// The emptied path then tells cancel() that there is no Request to close.
void ScreenCastPortal::unsubscribeRequest() {
    if (!m_pending || m_pending->requestPath.isEmpty())
        return;
    m_bus.disconnect(kService, m_pending->requestPath, kRequest, QStringLiteral("Response"), this,
                     SLOT(handleResponse(QDBusMessage)));
    m_pending->requestPath.clear();
}

// The signal carries a code and a map of results. A late one from an earlier Request is told apart
// by its object path and ignored.
void ScreenCastPortal::handleResponse(const QDBusMessage& message) {
    if (!m_pending || message.path() != m_pending->requestPath)
        return;
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2) {
        fail(Error::lumora(QStringLiteral("The desktop portal sent an answer Lumora can't read.")));
        return;
    }
    stepAnswered(arguments.at(0).toUInt(), asMap(arguments.at(1)));
}

// Relies on handleResponse() having checked m_pending. finish() and fail() destroy it, so each
// branch returns right after them.
void ScreenCastPortal::stepAnswered(uint code, const QVariantMap& results) {
    unsubscribeRequest();
    m_pending->timer->stop();
    // Code 1 means that the person declined, which is an outcome of its own and not an error; 0 is
    // success, and other codes are failures.
    if (code == 1) {
        finish(ScreenCastOutcome::cancelled());
        return;
    }
    if (code != 0) {
        fail(Error::lumora(QStringLiteral("The desktop refused to share the screen (%1 failed).")
                               .arg(stepName(int(m_pending->step)))));
        return;
    }
    switch (m_pending->step) {
    case Step::CreateSession: {
        const QVariant handle = results.value(QStringLiteral("session_handle"));
        m_pending->session =
            handle.canConvert<QDBusObjectPath>() ? handle.value<QDBusObjectPath>().path() : handle.toString();
        if (m_pending->session.isEmpty()) {
            fail(Error::lumora(QStringLiteral("The desktop portal opened no screen-sharing session.")));
            return;
        }
        // Watched before the next step begins, so that a session closed during setup ends the
        // start through handleSessionClosed().
        m_bus.connect(kService, m_pending->session, kSession, QStringLiteral("Closed"), this,
                      SLOT(handleSessionClosed(QDBusMessage)));
        m_watchedSessions[m_pending->session] = false;
        selectSources();
        return;
    }
    case Step::SelectSources:
        startSession();
        return;
    case Step::Start: {
        ScreenCastGrant grant;
        grant.session = m_pending->session;
        grant.streams = parseStreams(results.value(QStringLiteral("streams")));
        grant.cursorMode = m_pending->cursorMode;
        const QString token = results.value(QStringLiteral("restore_token")).toString();
        if (!token.isEmpty())
            grant.restoreToken = token;
        // WaylandCaptureStream takes streams.front() without a check, so a grant with no streams
        // must not get out.
        if (grant.streams.empty()) {
            fail(Error::lumora(QStringLiteral("The desktop shared no screen.")));
            return;
        }
        m_watchedSessions[grant.session] = true;
        finish(ScreenCastOutcome::granted(std::move(grant)));
        return;
    }
    }
}

// nextToken() must run first: the session token reuses the counter it has just raised, so
// lumora4242_1 goes with lumora_session1.
void ScreenCastPortal::createSession() {
    const QString token = nextToken();
    QVariantMap options{
        {QStringLiteral("handle_token"), token},
        {QStringLiteral("session_handle_token"), QStringLiteral("lumora_session%1").arg(m_counter)}};
    request(Step::CreateSession, QStringLiteral("CreateSession"), {options}, token, m_replyTimeout);
}

void ScreenCastPortal::selectSources() {
    const QString token = nextToken();
    QVariantMap options{{QStringLiteral("handle_token"), token},
                        {QStringLiteral("types"), QVariant::fromValue(kSourceMonitor)},
                        {QStringLiteral("multiple"), false}};
    // Modes 7 give embedded (2) and modes 5 give metadata (4); with 0 the option is left out.
    m_pending->cursorMode = preferredCursorMode(m_pending->cursorModes);
    if (m_pending->cursorMode)
        options.insert(QStringLiteral("cursor_mode"), QVariant::fromValue(uint(*m_pending->cursorMode)));
    // Portals below version 4 get neither option. The persist mode asks for a token to come with
    // the grant; an earlier token is sent only if it has text in it.
    if (m_pending->version >= kPersistVersion) {
        options.insert(QStringLiteral("persist_mode"), QVariant::fromValue(kPersistUntilRevoked));
        if (m_pending->request.restoreToken && !m_pending->request.restoreToken->isEmpty())
            options.insert(QStringLiteral("restore_token"), *m_pending->request.restoreToken);
    }
    request(Step::SelectSources, QStringLiteral("SelectSources"),
            {QVariant::fromValue(QDBusObjectPath(m_pending->session)), options}, token, m_replyTimeout);
}

// The step that may wait at a dialog, hence its own bound: 180 seconds by default against 10 for
// the others.
void ScreenCastPortal::startSession() {
    const QString token = nextToken();
    QVariantMap options{{QStringLiteral("handle_token"), token}};
    request(Step::Start, QStringLiteral("Start"),
            {QVariant::fromValue(QDBusObjectPath(m_pending->session)), QString(), options}, token,
            m_startTimeout);
}

// The single exit of a start under way. The Pending is moved out first, so m_pending is null when
// done runs: the callback may call start() again, and a second finish() returns without running
// done twice.
void ScreenCastPortal::finish(ScreenCastOutcome outcome) {
    std::unique_ptr<Pending> pending = std::move(m_pending);
    if (!pending)
        return;
    if (!pending->requestPath.isEmpty())
        m_bus.disconnect(kService, pending->requestPath, kRequest, QStringLiteral("Response"), this,
                         SLOT(handleResponse(QDBusMessage)));
    pending->timer->stop();
    // This may be running inside the timer's own timeout signal, so the timer can't be deleted on
    // the spot.
    pending->timer->deleteLater();
    if (outcome.kind != ScreenCastOutcome::Kind::granted && !pending->session.isEmpty())
        closeSession(pending->session); // a half-made session must not linger in the portal
    pending->done(std::move(outcome));
}

// The Close goes out first because finish() drops the path. The start's callback runs before
// cancel() returns.
void ScreenCastPortal::cancel() {
    if (!m_pending)
        return;
    if (!m_pending->requestPath.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(kService, m_pending->requestPath, kRequest,
                                                  QStringLiteral("Close")));
    finish(ScreenCastOutcome::cancelled());
}

void ScreenCastPortal::interrupt(const Error& why) {
    if (!m_pending)
        return;
    if (!m_pending->requestPath.isEmpty())
        m_bus.send(QDBusMessage::createMethodCall(kService, m_pending->requestPath, kRequest,
                                                  QStringLiteral("Close")));
    fail(why);
}

void ScreenCastPortal::openPipeWireRemote(const QString& session, std::function<void(Result<int>)> done) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kObject, kScreenCast, QStringLiteral("OpenPipeWireRemote"));
    call << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(m_replyTimeout.count())), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [done = std::move(done)](QDBusPendingCallWatcher* reply) {
                reply->deleteLater();
                QDBusPendingReply<QDBusUnixFileDescriptor> fd = *reply;
                if (fd.isError()) {
                    done(callError(fd.error()));
                    return;
                }
                // The reply's descriptor closes with it; the stream gets a copy of its own.
                const int own =
                    fd.value().isValid() ? fcntl(fd.value().fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
                // Catches both an invalid descriptor and a failed copy. The copy is numbered 3 or
                // higher, clear of the standard streams, and closes on exec.
                if (own < 0) {
                    done(Error::lumora(
                        QStringLiteral("The desktop portal gave no connection to the screen stream.")));
                    return;
                }
                done(own);
            });
}

// Erasing the entry and disconnecting first keeps our own close from being reported as one made
// from the desktop. session must not refer to a key inside m_watchedSessions, because it is used
// again after the erase. A path that isn't watched still gets its Close.
void ScreenCastPortal::closeSession(const QString& session) {
    if (session.isEmpty())
        return;
    if (m_watchedSessions.erase(session) > 0)
        m_bus.disconnect(kService, session, kSession, QStringLiteral("Closed"), this,
                         SLOT(handleSessionClosed(QDBusMessage)));
    m_bus.send(QDBusMessage::createMethodCall(kService, session, kSession, QStringLiteral("Close")));
}

// A close during setup fails the pending start; one after the grant goes to the handler. Sessions
// known to neither are ignored.
void ScreenCastPortal::handleSessionClosed(const QDBusMessage& message) {
    const QString session = message.path();
    if (m_pending && m_pending->session == session) {
        m_pending->session.clear(); // nothing left to close
        m_watchedSessions.erase(session);
        fail(Error::lumora(QStringLiteral("The desktop closed the screen-sharing session.")));
        return;
    }
    const auto watched = m_watchedSessions.find(session);
    if (watched == m_watchedSessions.end())
        return;
    m_watchedSessions.erase(watched);
    m_bus.disconnect(kService, session, kSession, QStringLiteral("Closed"), this,
                     SLOT(handleSessionClosed(QDBusMessage)));
    if (m_sessionClosed)
        m_sessionClosed(session,
                        Error::lumora(QStringLiteral("Screen sharing was stopped from the desktop.")));
}

// A portal session lives in the portal's process: when that leaves the bus (killed, or gone
// with the compositor) no Closed signal comes, and nothing it started is sharing any more.
void ScreenCastPortal::portalOwnerChanged(const QString&, const QString& oldOwner, const QString&) {
    if (oldOwner.isEmpty())
        return;
    endEverything(Error::lumora(
        QStringLiteral("Screen sharing ended: the desktop portal went away (the desktop may have crashed).")));
}

// The portal closes a client's sessions when its connection goes, and PipeWire may keep
// streaming a while after: nothing we started can be stopped from the desktop any more.
void ScreenCastPortal::handleBusDisconnected() {
    m_busLost = true;
    endEverything(Error::lumora(
        QStringLiteral("Screen sharing ended: the connection to the desktop's message bus was lost.")));
}

void ScreenCastPortal::endEverything(const Error& why) {
    if (m_pending) {
        m_pending->session.clear(); // nobody left to close it with
        fail(why);
    }
    std::map<QString, bool> sessions;
    sessions.swap(m_watchedSessions);
    for (const auto& watched : sessions) {
        m_bus.disconnect(kService, watched.first, kSession, QStringLiteral("Closed"), this,
                         SLOT(handleSessionClosed(QDBusMessage)));
        if (m_sessionClosed)
            m_sessionClosed(watched.first, why);
    }
}
