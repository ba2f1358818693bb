#pragma once

#include "platform/base/Error.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <map>
#include <memory>

class QDBusServiceWatcher;
class QTimer;

// The desktop portal's ScreenCast interface, driven over D-Bus: CreateSession, SelectSources,
// Start (each a Request answered by a Response signal) and OpenPipeWireRemote.
//
// Lives on a thread with a Qt event loop (ScreenCastClient makes one), since Qt DBus delivers
// replies and signals to an object's own thread; every call below is made on that thread and
// every completion runs there. Each wait is bounded: the portal's replies by kReplyTimeout, a
// Start that may wait for a person by kStartTimeout; cancel() ends a pending request early.
class ScreenCastPortal final : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kReplyTimeout{10'000};
    static constexpr std::chrono::milliseconds kStartTimeout{180'000};

    explicit ScreenCastPortal(QDBusConnection bus, QObject* parent = nullptr);
    ~ScreenCastPortal() override;

    // Opens a session on one monitor. `done` runs once.
    void start(const ScreenCastRequest& request, std::function<void(ScreenCastOutcome)> done);
    // The PipeWire remote of a started session: a descriptor the caller owns.
    void openPipeWireRemote(const QString& session, std::function<void(Result<int>)> done);
    void closeSession(const QString& session);
    // Ends the pending start: its dialog goes away and it ends as cancelled.
    void cancel();
    // Ends the pending start as failed with `why`: Lumora gave up on it, the user refused nothing
    // (a restore token it used stays good).
    void interrupt(const Error& why);

    // Runs when one of our started sessions ends by itself, with why: the portal closed it (the
    // user stopped the sharing from the desktop, the compositor ended it), the portal left the
    // bus (it, or the desktop under it, died), or our own connection to the bus dropped.
    void setSessionClosedHandler(std::function<void(const QString& session, const Error& why)> handler);

    // Lets a test shorten the bounds.
    void setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds start);

private slots:
    // Qt DBus delivers a D-Bus signal only to a slot named by its signature text.
    void handleResponse(const QDBusMessage& message);
    void handleSessionClosed(const QDBusMessage& message);
    void handleBusDisconnected();

private:
    struct Pending;

    void portalOwnerChanged(const QString& service, const QString& oldOwner, const QString& newOwner);
    // Fails the pending start and reports every watched session as ended.
    void endEverything(const Error& why);
    enum class Step { CreateSession, SelectSources, Start };

    void readProperties();
    void createSession();
    void selectSources();
    void startSession();
    void request(Step step, const QString& method, const QList<QVariant>& arguments, const QString& token,
                 std::chrono::milliseconds timeout);
    void stepAnswered(uint code, const QVariantMap& results);
    void finish(ScreenCastOutcome outcome);
    void fail(const Error& error) { finish(ScreenCastOutcome::failed(error)); }
    QString requestPath(const QString& token) const;
    QString nextToken();
    void unsubscribeRequest();

    QDBusConnection m_bus;
    std::unique_ptr<Pending> m_pending; // the start under way; one at a time
    std::map<QString, bool> m_watchedSessions;
    std::function<void(const QString&, const Error&)> m_sessionClosed;
    QDBusServiceWatcher* m_portalWatcher = nullptr; // a child: sessions die with the portal's process
    std::chrono::milliseconds m_replyTimeout = kReplyTimeout;
    std::chrono::milliseconds m_startTimeout = kStartTimeout;
    unsigned m_counter = 0;
    bool m_busLost = false; // the connection dropped; Qt does not make it again
};
