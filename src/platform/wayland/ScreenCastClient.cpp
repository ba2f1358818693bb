#include "platform/wayland/ScreenCastClient.h"

#include "platform/wayland/ScreenCastPortal.h"

#include <QDBusConnection>
#include <QThread>

#include <future>

namespace {

QDBusConnection connectBus(const QString& address) {
    if (address.isEmpty())
        return QDBusConnection::sessionBus();
    // Qt shares connections by name, so the counter gives each client its own: lumora-portal-1,
    // then lumora-portal-2.
    static std::atomic<int> counter{0};
    return QDBusConnection::connectToBus(address, QStringLiteral("lumora-portal-%1").arg(++counter));
}

// Slack on top of the portal client's own bound, so that its timeout message wins.
constexpr std::chrono::seconds kWaitSlack{5};

} // namespace

ScreenCastClient::ScreenCastClient(QString busAddress)
    : m_thread(std::make_unique<QThread>()) {
    m_thread->setObjectName(QStringLiteral("lumora.portal"));
    m_thread->start();
    std::promise<ScreenCastPortal*> made;
    // A temporary object already moved to the new thread, so that the queued call creates the
    // portal there and gives it that thread's affinity.
    auto* context = new QObject;
    context->moveToThread(m_thread.get());
    QMetaObject::invokeMethod(context, [&made, context, address = std::move(busAddress), this] {
        auto* portal = new ScreenCastPortal(connectBus(address));
        portal->setSessionClosedHandler(
            [this](const QString& session, const Error& why) { sessionClosed(session, why); });
        delete context;
        made.set_value(portal);
    });
    // Blocks until the portal exists, which also keeps the captured local promise alive while the
    // other thread uses it.
    m_portal = made.get_future().get();
}

ScreenCastClient::~ScreenCastClient() {
    ScreenCastPortal* portal = m_portal;
    // The portal must be deleted on its own thread while the event loop still runs, hence before
    // quit(). Destroying the client from the portal thread would deadlock here.
    QMetaObject::invokeMethod(
        portal, [portal] { delete portal; }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
}

void ScreenCastClient::post(std::function<void()> work) {
    QMetaObject::invokeMethod(m_portal, std::move(work), Qt::QueuedConnection);
}

void ScreenCastClient::setTimeouts(std::chrono::milliseconds reply, std::chrono::milliseconds start) {
    ScreenCastPortal* portal = m_portal;
    QMetaObject::invokeMethod(
        portal, [=] { portal->setTimeouts(reply, start); }, Qt::BlockingQueuedConnection);
}

void ScreenCastClient::start(const ScreenCastRequest& request, std::function<void(ScreenCastOutcome)> done) {
    ScreenCastPortal* portal = m_portal;
    post([portal, request, done = std::move(done)]() mutable { portal->start(request, std::move(done)); });
}

ScreenCastOutcome ScreenCastClient::startBlocking(const ScreenCastRequest& request) {
    // Shared with the callback, because an answer may still arrive after this function has timed
    // out and returned.
    auto answer = std::make_shared<std::promise<ScreenCastOutcome>>();
    std::future<ScreenCastOutcome> outcome = answer->get_future();
    start(request, [answer](ScreenCastOutcome o) { answer->set_value(std::move(o)); });
    // The portal client bounds every step itself; this only guards against a portal thread
    // that no longer runs.
    const auto bound = ScreenCastPortal::kReplyTimeout * 4 + ScreenCastPortal::kStartTimeout + kWaitSlack;
    if (outcome.wait_for(bound) != std::future_status::ready) {
        cancelPending();
        return ScreenCastOutcome::failed(Error::lumora(QStringLiteral("The desktop portal did not answer.")));
    }
    return outcome.get();
}

Result<int> ScreenCastClient::openPipeWireRemoteBlocking(const QString& session) {
    auto answer = std::make_shared<std::promise<Result<int>>>();
    std::future<Result<int>> fd = answer->get_future();
    ScreenCastPortal* portal = m_portal;
    post([portal, session, answer] {
        portal->openPipeWireRemote(session, [answer](Result<int> r) { answer->set_value(r); });
    });
    if (fd.wait_for(ScreenCastPortal::kReplyTimeout + kWaitSlack) != std::future_status::ready)
        return Error::lumora(QStringLiteral("The desktop portal did not answer."));
    return fd.get();
}

void ScreenCastClient::cancelPending() {
    ScreenCastPortal* portal = m_portal;
    post([portal] { portal->cancel(); });
}

void ScreenCastClient::interruptPending() {
    ScreenCastPortal* portal = m_portal;
    post([portal] { portal->interrupt(Error::lumora(QStringLiteral("The recording was cancelled."))); });
}

void ScreenCastClient::closeSession(const QString& session) {
    // Unwatching comes first, so that the end of a session closed on purpose is not reported to
    // its watcher.
    unwatchSession(session);
    ScreenCastPortal* portal = m_portal;
    post([portal, session] { portal->closeSession(session); });
}

void ScreenCastClient::watchSession(const QString& session, std::function<void(const Error&)> onClosed) {
    std::lock_guard lock(m_watchMutex);
    m_watchers[session] = std::move(onClosed);
}

// Waits for a callback that is already running, so the caller must not hold a lock which that
// callback needs.
void ScreenCastClient::unwatchSession(const QString& session) {
    std::lock_guard lock(m_watchMutex);
    m_watchers.erase(session);
}

void ScreenCastClient::sessionClosed(const QString& session, const Error& why) {
    // Called with the lock held, so that once unwatchSession() returned the callback is not
    // running and never will: the stream that registered it may be gone right after.
    std::lock_guard lock(m_watchMutex);
    const auto found = m_watchers.find(session);
    if (found == m_watchers.end())
        return;
    // Taken out of the map before the call, so each registration fires at most once. The callback
    // must not use closeSession() either, since that locks the same mutex.
    std::function<void(const Error&)> onClosed = std::move(found->second);
    m_watchers.erase(found);
    onClosed(why);
}
