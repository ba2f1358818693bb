/*
 * Queues blocks on the application object's event loop and tells callers whether they are on its
 * thread.
 */
#include "MainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QThread>

namespace MainQueue {

void post(std::function<void()> block) {
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return;
    // Queued even from the main thread, so the block never runs inside this call.
    QMetaObject::invokeMethod(app, std::move(block), Qt::QueuedConnection);
}

bool isMainThread() {
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

} // namespace MainQueue
