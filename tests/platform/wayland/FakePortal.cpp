/*
 * Runs a scripted portal as a child process and steers it over the session bus. The constructor
 * starts the script and waits for the portal's well-known name; the setters and queries then go
 * through call(), which sends one blocking D-Bus message. The destructor stops the process and
 * waits for the name to disappear, so portals can follow one another in a single session.
 */
#include "FakePortal.h"

#include "WaitFor.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>

FakePortal::FakePortal() {
    // Lets errors printed by the script show up in the test's own output.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(LUMORA_FAKE_PORTAL_SCRIPT)});
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    // Both conditions matter: a registered name without a running child would belong to some other
    // process. Without a session bus, m_ready is false at once.
    m_ready = bus && waitFor([&] {
                  return m_process.state() != QProcess::NotRunning &&
                         bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
              });
}

FakePortal::~FakePortal() {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The bus forgets the name only after the process is gone; the next portal must not race it.
    QDBusConnectionInterface* bus = QDBusConnection::sessionBus().interface();
    if (bus)
        waitFor([&] {
            return !bus->isServiceRegistered(QStringLiteral("org.freedesktop.portal.Desktop")).value();
        });
}

QVariant FakePortal::call(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.portal.Desktop"),
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.lumora.test.FakePortal"), method);
    call.setArguments(arguments);
    QDBusMessage reply = QDBusConnection::sessionBus().call(call);
    // A reply without values becomes an invalid QVariant, which the counting queries turn into 0.
    return reply.arguments().isEmpty() ? QVariant() : reply.arguments().front();
}

void FakePortal::setDialogResponse(uint code) {
    call(QStringLiteral("SetDialogResponse"), {code});
}
void FakePortal::setSelectResponse(uint code) {
    call(QStringLiteral("SetSelectResponse"), {code});
}
void FakePortal::setCursorModes(uint modes) {
    call(QStringLiteral("SetCursorModes"), {modes});
}
void FakePortal::setStream(uint node, int x, int y, int width, int height) {
    call(QStringLiteral("SetStream"), {node, x, y, width, height});
}
uint FakePortal::dialogCount() {
    return call(QStringLiteral("DialogCount")).toUInt();
}
uint FakePortal::openSessions() {
    return call(QStringLiteral("OpenSessions")).toUInt();
}
QVariantMap FakePortal::lastSelectOptions() {
    const QVariant value = call(QStringLiteral("LastSelectOptions"));
    // A map inside a reply arrives still packed as a QDBusArgument, so it has to be unpacked
    // explicitly.
    return qdbus_cast<QVariantMap>(value.value<QDBusArgument>());
}
void FakePortal::closeAllSessions() {
    call(QStringLiteral("CloseAllSessions"));
}

void FakePortal::kill() {
    m_process.kill();
    // Waits for the process to end, not for the bus to drop its name; a test that depends on the
    // name being gone has to wait for that itself.
    m_process.waitForFinished(5000);
    m_ready = false;
}
