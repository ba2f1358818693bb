/*
 * Filters the application object's events for as long as it lives, answering a Quit event with the
 * given callback and swallowing it.
 */
#include "app/QuitInterceptor.h"

#include <QCoreApplication>
#include <QEvent>

QuitInterceptor::QuitInterceptor(std::function<void()> requestQuit, QObject* parent)
    : QObject(parent)
    , m_requestQuit(std::move(requestQuit)) {
    QCoreApplication::instance()->installEventFilter(this);
}

QuitInterceptor::~QuitInterceptor() { QCoreApplication::instance()->removeEventFilter(this); }

bool QuitInterceptor::eventFilter(QObject* watched, QEvent* event) {
    // A filter on the application sees other objects' events too, hence the check.
    if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit) {
        m_requestQuit();
        return true;
    }
    return false;
}
