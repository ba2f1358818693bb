#include "platform/hotkeys/PortalKeyGrabber.h"

#include "platform/hotkeys/KeyTranslation.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QTimer>

// One entry of the portal's a(sa{sv}) shortcut lists.
struct PortalShortcutEntry {
    QString id;
    QVariantMap properties;
};
// The macro specialises a Qt template and so has to stand at global scope. The stream operators
// below share the type's namespace so that Qt's templates find them by argument-dependent lookup.
Q_DECLARE_METATYPE(PortalShortcutEntry)

QDBusArgument& operator<<(QDBusArgument& argument, const PortalShortcutEntry& entry) {
    // The order, id and then map, has to match both the reading operator and the portal's
    // signature.
    argument.beginStructure();
    argument << entry.id << entry.properties;
    argument.endStructure();
    return argument;
}

const QDBusArgument& operator>>(const QDBusArgument& argument, PortalShortcutEntry& entry) {
    argument.beginStructure();
    argument >> entry.id >> entry.properties;
    argument.endStructure();
    return argument;
}

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");
const QString kRequestInterface = QStringLiteral("org.freedesktop.portal.Request");
const QString kSessionInterface = QStringLiteral("org.freedesktop.portal.Session");
// libdbus's own signal, from no sender, when the connection to the bus daemon drops.
const QString kLocalPath = QStringLiteral("/org/freedesktop/DBus/Local");
const QString kLocalInterface = QStringLiteral("org.freedesktop.DBus.Local");

// The methods return the Request handle at once; only the Response may wait for the user.
constexpr int kCallTimeoutMs = 10000;
// Creating a session asks nobody, so a portal that stays silent this long is not working.
constexpr std::chrono::seconds kSessionDeadline(10);

// Errors that mean the desktop simply has no such portal: nothing to report.
bool meansNoPortal(const QString& errorName) {
    static const QStringList names{QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
                                   QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                   QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
                                   QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
                                   QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner")};
    return names.contains(errorName);
}

void registerTypes() {
    // The static initialiser runs once per process, however many grabbers are built. The list type
    // needs its own registration because BindShortcuts sends the entries as a list.
    static const bool registered = [] {
        qDBusRegisterMetaType<PortalShortcutEntry>();
        qDBusRegisterMetaType<QList<PortalShortcutEntry>>();
        return true;
    }();
    (void)registered;
}

// The portal sends object paths as 'o' or, in older versions, as 's'.
QString pathText(const QVariant& value) {
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

QList<PortalShortcutEntry> entriesFrom(const QVariant& value) {
    // Qt hands over nested D-Bus containers undecoded, as a QDBusArgument. A result that lacks the
    // key gives an invalid QVariant, which ends here as an empty list.
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return {};
    QList<PortalShortcutEntry> entries;
    value.value<QDBusArgument>() >> entries;
    return entries;
}

} // namespace

PortalKeyGrabber::PortalKeyGrabber(QDBusConnection bus, std::map<std::uint32_t, Shortcut> names,
                                   QObject* parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_names(std::move(names)) {
    registerTypes();
    m_bus.connect(QString(), kLocalPath, kLocalInterface, QStringLiteral("Disconnected"), this,
                  SLOT(busDisconnected()));
}

PortalKeyGrabber::~PortalKeyGrabber() {
    // The portal would close it once our connection goes; saying so frees the keys at once.
    if (!m_session.isEmpty())
        m_bus.send(
            QDBusMessage::createMethodCall(kService, m_session, kSessionInterface, QStringLiteral("Close")));
}

void PortalKeyGrabber::installPressHandler(PressHandler handler) {
    m_onPress = std::move(handler);
}

void PortalKeyGrabber::installBindingsChangedHandler(std::function<void()> handler) {
    m_onBindingsChanged = std::move(handler);
}

std::optional<KeyGrab> PortalKeyGrabber::grab(std::uint32_t id, QKeyCombination keys) {
    const auto named = m_names.find(id);
    Shortcut shortcut = named != m_names.end() ? named->second
                                               : Shortcut{QStringLiteral("hotkey-%1").arg(id),
                                                          QStringLiteral("Lumora shortcut %1").arg(id)};
    // Stored before the state is looked at, so whichever bind comes next includes it. Grabbing an
    // id again replaces its earlier combination.
    m_registrations[id] = Registration{std::move(shortcut), KeyTranslation::shortcutTrigger(keys)};
    switch (m_state) {
    case State::Idle:
        createSession(); // binds every registration made until the session is there
        break;
    case State::Binding:
        // The bind under way was sent without this registration; shortcutsBound() sends another
        // once the answer is in.
        m_rebind = true;
        break;
    case State::Bound:
        bindShortcuts();
        break;
    // While the session is being created, sessionCreated() will bind the whole map. After
    // Unavailable or Failed no new session is attempted, so the registration is merely kept.
    case State::CreatingSession:
    case State::Unavailable:
    case State::Failed:
        break;
    }
    return KeyGrab{};
}

std::optional<QString> PortalKeyGrabber::trigger(std::uint32_t id) const {
    const auto it = m_triggers.find(id);
    if (it == m_triggers.end())
        return std::nullopt;
    return it->second;
}

// Yields tokens such as lumora_4242_1: the pid separates processes, the counter separates calls.
// The token becomes an element of an object path, which allows only letters, digits and
// underscores.
QString PortalKeyGrabber::nextToken() {
    return QStringLiteral("lumora_%1_%2").arg(QCoreApplication::applicationPid()).arg(++m_tokens);
}

void PortalKeyGrabber::createSession() {
    if (!m_bus.isConnected()) {
        fail(State::Unavailable, QStringLiteral("there is no session bus"));
        return;
    }
    m_state = State::CreatingSession;
    const QString token = nextToken();
    callWithRequest(QStringLiteral("CreateSession"),
                    {QVariantMap{{QStringLiteral("handle_token"), token},
                                 {QStringLiteral("session_handle_token"), token}}},
                    token);
    // The timer is not cancelled, so it checks the state when it fires: a session that arrived in
    // time has already moved it on. With this as context, the timer dies with the grabber. Binding
    // gets no such deadline because it may wait for the user.
    QTimer::singleShot(kSessionDeadline, this, [this] {
        if (m_state == State::CreatingSession)
            fail(State::Failed, QStringLiteral("the shortcuts portal did not answer"));
    });
}

void PortalKeyGrabber::bindShortcuts() {
    m_state = State::Binding;
    // The list built below covers every registration made so far, so only a grab() after this
    // point calls for another round. The full list is sent each time because the answer is read as
    // complete and replaces the known triggers.
    m_rebind = false;
    QList<PortalShortcutEntry> entries;
    for (const auto& [id, registration] : m_registrations) {
        QVariantMap properties{{QStringLiteral("description"), registration.shortcut.description}};
        // Keys that shortcutTrigger() cannot name, such as punctuation, are still submitted, only
        // without a suggestion.
        if (registration.preferredTrigger)
            properties.insert(QStringLiteral("preferred_trigger"), *registration.preferredTrigger);
        entries.append({registration.shortcut.id, properties});
    }
    const QString token = nextToken();
    callWithRequest(QStringLiteral("BindShortcuts"),
                    {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(entries), QString(),
                     QVariantMap{{QStringLiteral("handle_token"), token}}},
                    token);
}

void PortalKeyGrabber::callWithRequest(const QString& method, QList<QVariant> arguments,
                                       const QString& token) {
    // Listening before the call: the Response may come before the call's own reply.
    QString sender = m_bus.baseService().mid(1);
    sender.replace(QLatin1Char('.'), QLatin1Char('_'));
    const QString request = QStringLiteral("%1/request/%2/%3").arg(kPath, sender, token);
    listenForRequest(request);

    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    call.setArguments(arguments);
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call, kCallTimeoutMs), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this,
            [this, request](QDBusPendingCallWatcher* finished) { callFinished(finished, request); });
}

void PortalKeyGrabber::listenForRequest(const QString& path) {
    // The old subscription has to go before m_requestPath is overwritten, because disconnecting
    // needs the path it was made with.
    stopListeningForRequest();
    m_requestPath = path;
    m_bus.connect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                  SLOT(requestAnswered(QDBusMessage)));
}

void PortalKeyGrabber::stopListeningForRequest() {
    if (m_requestPath.isEmpty())
        return;
    m_bus.disconnect(kService, m_requestPath, kRequestInterface, QStringLiteral("Response"), this,
                     SLOT(requestAnswered(QDBusMessage)));
    m_requestPath.clear();
}

void PortalKeyGrabber::callFinished(QDBusPendingCallWatcher* watcher, const QString& request) {
    watcher->deleteLater();
    // Replies and signals reach us apart: the Response may have been handled already and the
    // next request be awaited, which a late reply must not replace.
    if (request != m_requestPath)
        return;
    const QDBusPendingReply<QDBusObjectPath> reply = *watcher;
    if (reply.isError()) {
        const QDBusError error = reply.error();
        if (error.type() == QDBusError::Disconnected) {
            busDisconnected(); // the same loss, whichever of the two libdbus hands over first
            return;
        }
        fail(meansNoPortal(error.name()) ? State::Unavailable : State::Failed,
             QStringLiteral("the shortcuts portal failed: %1").arg(error.message()));
        return;
    }
    // Portals older than the handle_token convention answer on a path of their own choosing.
    const QString handle = reply.value().path();
    if (!m_requestPath.isEmpty() && handle != m_requestPath)
        listenForRequest(handle);
}

void PortalKeyGrabber::requestAnswered(const QDBusMessage& message) {
    if (message.path() != m_requestPath || message.arguments().size() < 2)
        return;
    // Has to come before the dispatch below: sessionCreated() and shortcutsBound() may start the
    // next request, and clearing the path afterwards would drop that new subscription.
    stopListeningForRequest();
    const uint response = message.arguments().at(0).toUInt();
    const QVariantMap results = qdbus_cast<QVariantMap>(message.arguments().at(1));
    if (m_state == State::CreatingSession)
        sessionCreated(response, results);
    else if (m_state == State::Binding)
        shortcutsBound(response, results);
}

void PortalKeyGrabber::sessionCreated(uint response, const QVariantMap& results) {
    m_session = pathText(results.value(QStringLiteral("session_handle")));
    if (response != 0 || m_session.isEmpty()) {
        // Emptied so that the destructor sends no Close for a session that was refused. A success
        // code without a handle counts as a refusal too, since binding needs the path.
        m_session.clear();
        fail(State::Failed, QStringLiteral("the desktop refused a shortcuts session"));
        return;
    }
    // Subscribed before binding, so that signals following the bind are not missed. Closed comes
    // from the session's own path; the other two come from the portal's common object, so their
    // slots compare the session argument.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("Activated"), this,
                  SLOT(shortcutActivated(QDBusMessage)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ShortcutsChanged"), this,
                  SLOT(shortcutsChanged(QDBusMessage)));
    m_bus.connect(kService, m_session, kSessionInterface, QStringLiteral("Closed"), this,
                  SLOT(sessionClosed(QDBusMessage)));
    bindShortcuts();
}

void PortalKeyGrabber::shortcutsBound(uint response, const QVariantMap& results) {
    if (response != 0) {
        fail(State::Failed, response == 1 ? QStringLiteral("binding the shortcuts was declined")
                                          : QStringLiteral("the desktop could not bind the shortcuts"));
        return;
    }
    // Set before takeTriggers(), whose handler may look at state() or call grab().
    m_state = State::Bound;
    takeTriggers(results.value(QStringLiteral("shortcuts")), Listing::Complete);
    // A grab() made while the bind was pending is not in the list just answered, so the state goes
    // straight back to Binding.
    if (m_rebind)
        bindShortcuts();
}

// A bind's answer lists what is bound now: a shortcut left out, or without a trigger, is not.
// A change lists only the shortcuts that changed.
void PortalKeyGrabber::takeTriggers(const QVariant& shortcuts, Listing listing) {
    // Changes are made on a separate map and compared at the end, so the handler runs only when
    // something differs. With triggers known for 1 and 2, a Complete list naming only 1 drops 2,
    // while a Changes list naming only 1 leaves 2 alone.
    std::map<std::uint32_t, QString> triggers =
        listing == Listing::Complete ? std::map<std::uint32_t, QString>() : m_triggers;
    for (const PortalShortcutEntry& entry : entriesFrom(shortcuts)) {
        const QString text = entry.properties.value(QStringLiteral("trigger_description")).toString();
        // The portal reports text ids, so the numeric id is found by scanning; registrations that
        // share a text id all get the same trigger.
        for (const auto& [id, registration] : m_registrations) {
            if (registration.shortcut.id != entry.id)
                continue;
            if (text.isEmpty())
                triggers.erase(id);
            else
                triggers[id] = text;
        }
    }
    if (triggers == m_triggers)
        return;
    // Stored before the notification, so a handler that calls trigger() reads the new texts.
    m_triggers = std::move(triggers);
    notifyBindingsChanged();
}

void PortalKeyGrabber::shortcutActivated(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    // The argument count is checked first because both at() calls rely on it. A press that arrives
    // before a handler is installed is dropped, not queued.
    if (arguments.size() < 2 || pathText(arguments.at(0)) != m_session || !m_onPress)
        return;
    const QString shortcut = arguments.at(1).toString();
    for (const auto& [id, registration] : m_registrations)
        if (registration.shortcut.id == shortcut)
            m_onPress(id);
}

void PortalKeyGrabber::shortcutsChanged(const QDBusMessage& message) {
    const QList<QVariant> arguments = message.arguments();
    if (arguments.size() < 2 || pathText(arguments.at(0)) != m_session)
        return;
    takeTriggers(arguments.at(1), Listing::Changes);
}

void PortalKeyGrabber::sessionClosed(const QDBusMessage& message) {
    if (message.path() != m_session)
        return;
    // Cleared first, so the destructor does not try to close a session that has already ended.
    m_session.clear();
    fail(State::Failed, QStringLiteral("the desktop closed the shortcuts session"));
}

// Qt does not connect a lost bus again: no Activated comes any more, and the session went with
// the connection.
void PortalKeyGrabber::busDisconnected() {
    m_session.clear();
    fail(State::Unavailable, QStringLiteral("the connection to the session bus was lost"));
}

// Ends the current attempt. Unsubscribing keeps a late Response from being acted on, and state and
// reason are set before the handler runs so that it can read them. The handler is called only if
// something was bound; a failure before that shows only in state() and failure().
void PortalKeyGrabber::fail(State state, const QString& reason) {
    stopListeningForRequest();
    m_state = state;
    m_failure = reason;
    if (!m_triggers.empty()) {
        m_triggers.clear();
        notifyBindingsChanged();
    }
}

void PortalKeyGrabber::notifyBindingsChanged() {
    if (m_onBindingsChanged)
        m_onBindingsChanged();
}
