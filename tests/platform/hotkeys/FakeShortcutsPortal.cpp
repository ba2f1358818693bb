// A desktop portal that offers only org.freedesktop.portal.GlobalShortcuts, on whatever session
// bus DBUS_SESSION_BUS_ADDRESS names. It binds every shortcut to its preferred trigger (or
// declines with --decline), with --response-first sends each Response before the call's own
// reply, reports what it was asked on stdout and takes orders on stdin:
//   activate <id>          Activated for our session
//   activate-other <id>    Activated for some other session
//   change <id> <trigger>  ShortcutsChanged: the user bound <id> to <trigger>
//   close                  the desktop closes the session
// Output lines: "ready", "session <path>", "bind <count>", "shortcut <id> <trigger> <description>",
// "closed-by-client".
#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVirtualObject>
#include <QSocketNotifier>
#include <QStringList>

#include <cstdio>
#include <unistd.h>

// One shortcut as the portal passes it, D-Bus type (sa{sv}). The same type serves for reading the
// client's request and for writing replies and signals.
struct Entry {
    QString id;
    QVariantMap properties;
};
// Lets a list of entries travel inside a QVariant, which is how respond and emitSignal take their
// arguments.
Q_DECLARE_METATYPE(Entry)

QDBusArgument& operator<<(QDBusArgument& a, const Entry& e) {
    // The order of the fields is the wire format: id first, then properties, the same as in the
    // reading operator below. Swapping them in one place breaks the signature that clients expect.
    a.beginStructure();
    a << e.id << e.properties;
    a.endStructure();
    return a;
}
const QDBusArgument& operator>>(const QDBusArgument& a, Entry& e) {
    a.beginStructure();
    a >> e.id >> e.properties;
    a.endStructure();
    return a;
}

namespace {

// Root of the object tree; session and request paths are built beneath it.
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kInterface = QStringLiteral("org.freedesktop.portal.GlobalShortcuts");

// Flushes after every line because stdout is fully buffered when it is a pipe, and the test would
// otherwise wait for lines still held here.
void say(const QString& line) {
    std::printf("%s\n", qPrintable(line));
    std::fflush(stdout);
}

// "CTRL+ALT+r" -> "Ctrl+Alt+R": how a desktop would describe the trigger to the user.
QString describe(const QString& trigger) {
    // Single characters are raised to upper case; longer parts keep their first character and have
    // the rest lowered. So "CTRL+ALT+Escape" becomes "Ctrl+Alt+Escape", and "F9" stays as it is.
    QStringList parts = trigger.split(QLatin1Char('+'));
    for (QString& part : parts)
        part = part.size() == 1 ? part.toUpper() : part.left(1) + part.mid(1).toLower();
    return parts.join(QLatin1Char('+'));
}

class Portal final : public QDBusVirtualObject {
public:
    Portal(QDBusConnection bus, bool decline, bool responseFirst)
        : m_bus(std::move(bus))
        , m_decline(decline)
        , m_responseFirst(responseFirst) {}

    QString introspect(const QString&) const override { return {}; }

    // Returning true tells QtDBus that the message was answered here; false leaves the error reply
    // to QtDBus. Signatures are compared along with names, so a call with wrong argument types
    // gets an error before any argument is unpacked.
    bool handleMessage(const QDBusMessage& message, const QDBusConnection&) override {
        if (message.interface() == QLatin1String("org.freedesktop.portal.Session") &&
            message.member() == QLatin1String("Close")) {
            say(QStringLiteral("closed-by-client"));
            m_bus.send(message.createReply());
            return true;
        }
        if (message.interface() != kInterface)
            return false;
        if (message.member() == QLatin1String("CreateSession") &&
            message.signature() == QLatin1String("a{sv}"))
            return createSession(message);
        if (message.member() == QLatin1String("BindShortcuts") &&
            message.signature() == QLatin1String("oa(sa{sv})sa{sv}"))
            return bindShortcuts(message);
        // An explicit error lets the client fail at once instead of waiting for its call to time
        // out.
        m_bus.send(message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("not offered: %1 %2").arg(message.member(), message.signature())));
        return true;
    }

    // Orders are matched by first word and word count, and a line that fits none is ignored. A
    // trigger therefore cannot contain spaces. The session path comes from CreateSession, so
    // orders make sense only after that call.
    void command(const QString& line) {
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.size() == 2 &&
            (words[0] == QLatin1String("activate") || words[0] == QLatin1String("activate-other"))) {
            // The suffix gives a well-formed path that differs from the client's own, so only the
            // session check can filter the signal out.
            const QString session =
                words[0] == QLatin1String("activate") ? m_session : m_session + QStringLiteral("_other");
            // The explicit qulonglong makes the third argument D-Bus type t; a plain int would
            // change the signal's signature.
            emitSignal(kPath, kInterface, QStringLiteral("Activated"),
                       {QVariant::fromValue(QDBusObjectPath(session)), words[1],
                        QVariant::fromValue(qulonglong(1)), QVariantMap()});
        } else if (words.size() == 3 && words[0] == QLatin1String("change")) {
            // Only the changed shortcut is listed, and its trigger is sent word for word, without
            // passing through describe.
            const QList<Entry> entries{{words[1], {{QStringLiteral("trigger_description"), words[2]}}}};
            emitSignal(kPath, kInterface, QStringLiteral("ShortcutsChanged"),
                       {QVariant::fromValue(QDBusObjectPath(m_session)), QVariant::fromValue(entries)});
        } else if (words.size() == 1 && words[0] == QLatin1String("close")) {
            emitSignal(m_session, QStringLiteral("org.freedesktop.portal.Session"), QStringLiteral("Closed"),
                       {QVariantMap()});
        }
    }

private:
    // Follows the portal convention for request handles: sender ":1.42" with token "t1" gives
    // ".../desktop/request/1_42/t1". The client can work out this path itself and listen there
    // before it calls.
    QString requestPath(const QDBusMessage& message, const QVariantMap& options) {
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        return QStringLiteral("%1/request/%2/%3")
            .arg(kPath, sender, options.value(QStringLiteral("handle_token")).toString());
    }

    // Two separate tokens are used: session_handle_token names the session, handle_token names the
    // request that reports it. A further call replaces the remembered session.
    bool createSession(const QDBusMessage& message) {
        const QVariantMap options = qdbus_cast<QVariantMap>(message.arguments().at(0));
        QString sender = message.service().mid(1);
        sender.replace(QLatin1Char('.'), QLatin1Char('_'));
        m_session = QStringLiteral("%1/session/%2/%3")
                        .arg(kPath, sender, options.value(QStringLiteral("session_handle_token")).toString());
        say(QStringLiteral("session %1").arg(m_session));
        // The handle goes out as a string, not as an object path, as the portal interface defines
        // it.
        respond(message, requestPath(message, options), 0, {{QStringLiteral("session_handle"), m_session}});
        return true;
    }

    // The request is reported on stdout before the session and decline checks, so a test also sees
    // what was asked in a bind that is then refused.
    bool bindShortcuts(const QDBusMessage& message) {
        const QList<QVariant> args = message.arguments();
        QList<Entry> asked;
        // QtDBus hands over the nested array still marshalled; it is unpacked with the Entry
        // operator above.
        args.at(1).value<QDBusArgument>() >> asked;
        say(QStringLiteral("bind %1").arg(asked.size()));
        QList<Entry> bound;
        for (const Entry& e : asked) {
            const QString trigger = e.properties.value(QStringLiteral("preferred_trigger")).toString();
            say(QStringLiteral("shortcut %1 %2 %3")
                    .arg(e.id, trigger, e.properties.value(QStringLiteral("description")).toString()));
            bound.append({e.id,
                          {{QStringLiteral("description"), e.properties.value(QStringLiteral("description"))},
                           {QStringLiteral("trigger_description"), describe(trigger)}}});
        }
        const QVariantMap options = qdbus_cast<QVariantMap>(args.at(3));
        // Response code 0 means success, 1 that the user declined and 2 any other failure, here a
        // session this portal did not create last. Only success carries the shortcuts.
        if (args.at(0).value<QDBusObjectPath>().path() != m_session)
            respond(message, requestPath(message, options), 2, {});
        else if (m_decline)
            respond(message, requestPath(message, options), 1, {});
        else
            respond(message, requestPath(message, options), 0,
                    {{QStringLiteral("shortcuts"), QVariant::fromValue(bound)}});
        return true;
    }

    // The reply carries the Request handle; the outcome follows as the Request's Response, or
    // overtakes it, as it may reach a client whose replies and signals are dispatched apart.
    void respond(const QDBusMessage& message, const QString& request, uint code, const QVariantMap& results) {
        const QDBusMessage reply = message.createReply(QVariant::fromValue(QDBusObjectPath(request)));
        if (!m_responseFirst)
            m_bus.send(reply);
        emitSignal(request, QStringLiteral("org.freedesktop.portal.Request"), QStringLiteral("Response"),
                   {code, results});
        if (m_responseFirst)
            m_bus.send(reply);
    }

    void emitSignal(const QString& path, const QString& interface, const QString& name,
                    const QList<QVariant>& args) {
        QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
        signal.setArguments(args);
        m_bus.send(signal);
    }

    QDBusConnection m_bus;
    bool m_decline;
    bool m_responseFirst;
    // Empty until CreateSession; kept after the session is closed.
    QString m_session;
};

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    qDBusRegisterMetaType<Entry>();
    qDBusRegisterMetaType<QList<Entry>>();
    QDBusConnection bus = QDBusConnection::sessionBus();
    Portal portal(bus, app.arguments().contains(QStringLiteral("--decline")),
                  app.arguments().contains(QStringLiteral("--response-first")));
    if (!bus.registerVirtualObject(kPath, &portal, QDBusConnection::SubPath) ||
        !bus.registerService(QStringLiteral("org.freedesktop.portal.Desktop"))) {
        std::fprintf(stderr, "fake portal: %s\n", qPrintable(bus.lastError().message()));
        return 1;
    }
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QByteArray pending;
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&] {
        char buffer[256];
        const ssize_t n = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (n <= 0) {
            app.quit(); // the test went away
            return;
        }
        pending.append(buffer, n);
        for (qsizetype end = pending.indexOf('\n'); end >= 0; end = pending.indexOf('\n')) {
            portal.command(QString::fromUtf8(pending.left(end)));
            pending.remove(0, end + 1);
        }
    });
    say(QStringLiteral("ready"));
    return app.exec();
}
