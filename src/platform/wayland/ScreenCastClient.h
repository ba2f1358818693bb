#pragma once

#include "platform/base/Error.h"
#include "platform/wayland/ScreenCastTypes.h"

#include <QString>

#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QThread;
class ScreenCastPortal;

// The ScreenCast portal for the rest of Lumora, from any thread.
//
// Threading: the portal client is a QObject and Qt DBus hands replies and signals to an
// object's own thread, but the recorder opens streams from its control queue (a plain thread)
// and the permission window from the main thread. So the client owns a thread of its own,
// "lumora.portal", running a Qt event loop, and every portal call is posted there. The blocking
// calls wait on the caller's thread, each bounded by the portal client's own limits; the
// asynchronous ones call back on the portal thread, and callers hop to their own from there.
class ScreenCastClient final {
public:
    // `busAddress` empty: the session bus. Connects on the portal thread.
    explicit ScreenCastClient(QString busAddress = QString());
    ~ScreenCastClient();

    ScreenCastClient(const ScreenCastClient&) = delete;
    ScreenCastClient& operator=(const ScreenCastClient&) = delete;

    // Not from the portal thread.
    ScreenCastOutcome startBlocking(const ScreenCastRequest& request);
    Result<int> openPipeWireRemoteBlocking(const QString& session);

    // `done` runs on the portal thread.
    void start(const ScreenCastRequest& request, std::function<void(ScreenCastOutcome)> done);
    // Ends a pending start as cancelled (its dialog goes away).
    void cancelPending();
    // Ends a pending start as failed: Lumora no longer wants it (a cancel, a quit).
    void interruptPending();
    void closeSession(const QString& session);

    // `onClosed` runs on the portal thread, with why, when that session ends by itself (the portal
    // closed it, or the portal left the bus). A session closed through closeSession() is not
    // reported, and once unwatchSession() returned the callback is not running. It must not call
    // back into the watch functions.
    void watchSession(const QString& session, std::function<void(const Error&)> onClosed);
    void unwatchSession(const QString& session);

    // For tests: shorter bounds on the portal's answers.
    void setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds start);

private:
    void post(std::function<void()> work);
    void sessionClosed(const QString& session, const Error& why);

    std::unique_ptr<QThread> m_thread;
    ScreenCastPortal* m_portal = nullptr; // lives on m_thread, deleted there
    std::mutex m_watchMutex;              // guards m_watchers
    std::map<QString, std::function<void(const Error&)>> m_watchers;
};
