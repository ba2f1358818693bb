#include "FakePortal.h"

#include "WaitFor.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMetaType>
#include <QDBusReply>

namespace {

const QString kPortalName = QStringLiteral("org.freedesktop.portal.Desktop");

QString connectionNameFor(const QString& busAddress) {
    static int counter = 0;
    return busAddress.isEmpty() ? QString() : QStringLiteral("fake-portal-control-%1").arg(++counter);
}

} // namespace

FakePortal::FakePortal(const QString& busAddress)
    : m_connectionName(connectionNameFor(busAddress))
    , m_bus(busAddress.isEmpty() ? QDBusConnection::sessionBus()
                                 : QDBusConnection::connectToBus(busAddress, m_connectionName)) {
    if (!busAddress.isEmpty()) {
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), busAddress);
        m_process.setProcessEnvironment(environment);
    }
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral(LUMORA_FAKE_PORTAL_SCRIPT)});
    QDBusConnectionInterface* bus = m_bus.interface();
    m_ready = bus && waitFor([&] {
                  return m_process.state() != QProcess::NotRunning && bus->isServiceRegistered(kPortalName).value();
              });
}

FakePortal::~FakePortal() {
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    // The bus forgets the name only after the process is gone; the next portal must not race it.
    QDBusConnectionInterface* bus = m_bus.isConnected() ? m_bus.interface() : nullptr;
    if (bus)
        waitFor([&] { return !bus->isServiceRegistered(kPortalName).value(); });
    if (!m_connectionName.isEmpty())
        QDBusConnection::disconnectFromBus(m_connectionName);
}

QVariant FakePortal::call(const QString& method, const QList<QVariant>& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalName,
                                                       QStringLiteral("/org/freedesktop/portal/desktop"),
                                                       QStringLiteral("org.lumora.test.FakePortal"), method);
    call.setArguments(arguments);
    QDBusMessage reply = m_bus.call(call);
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
void FakePortal::setReportsPlace(bool reports) {
    call(QStringLiteral("SetReportsPlace"), {reports});
}
uint FakePortal::dialogCount() {
    return call(QStringLiteral("DialogCount")).toUInt();
}
uint FakePortal::openSessions() {
    return call(QStringLiteral("OpenSessions")).toUInt();
}
QVariantMap FakePortal::lastSelectOptions() {
    const QVariant value = call(QStringLiteral("LastSelectOptions"));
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
