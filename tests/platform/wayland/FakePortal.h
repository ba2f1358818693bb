#pragma once

#include <QDBusConnection>
#include <QDBusMessage>
#include <QProcess>
#include <QString>
#include <QVariantMap>

// The fake ScreenCast portal (fake_screencast_portal.py) as a child process on the session bus
// of the test's private session, or on the bus at `busAddress`, with its control interface.
// Stopped with the object.
class FakePortal final {
public:
    explicit FakePortal(const QString& busAddress = QString());
    ~FakePortal();
    FakePortal(const FakePortal&) = delete;
    FakePortal& operator=(const FakePortal&) = delete;

    bool running() const { return m_ready; }

    void setDialogResponse(uint code); // 0 granted, 1 cancelled, 2 failed, 99 never answered
    void setSelectResponse(uint code);
    void setCursorModes(uint modes);
    // The monitor the "user" picks in the next dialogs; a restore token brings back its own.
    void setStream(uint node, int x, int y, int width, int height);
    void setReportsPlace(bool reports); // false: the size alone, as KDE's backend

    uint dialogCount();
    uint openSessions();
    QVariantMap lastSelectOptions();
    void closeAllSessions();
    // Ends the portal's process as a crash would: no Closed signal, its name leaves the bus.
    void kill();

private:
    QVariant call(const QString& method, const QList<QVariant>& arguments = {});

    QString m_connectionName; // ours on a bus of the test's own; empty on the session bus
    QDBusConnection m_bus;
    QProcess m_process;
    bool m_ready = false;
};
