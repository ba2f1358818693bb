/*
 * Filters a window's mouse events so that a left press on it starts a move. The window manager is
 * asked to do the move first; if it cannot, the filter keeps the grab offset and moves the window
 * itself until release. Presses that a child widget ignores travel up to the window and so start a
 * drag too.
 */
#include "windows/panel/BackgroundDrag.h"

#include "ui/WindowLevel.h"

#include <QMouseEvent>
#include <QWidget>
#include <QWindow>

BackgroundDrag::BackgroundDrag(QWidget* window) : QObject(window), m_window(window) {}

void BackgroundDrag::install(QWidget* window) { window->installEventFilter(new BackgroundDrag(window)); }

bool BackgroundDrag::eventFilter(QObject* watched, QEvent* event) {
    if (watched != m_window)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress: {
        auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton)
            return false;
        // The window manager moves the window where it supports that; otherwise follow the pointer.
        if (m_window->windowHandle() && !bypassesWindowManager(m_window) &&
            m_window->windowHandle()->startSystemMove())
            return true;
        m_dragging = true;
        // Measured from the frame's corner because move() positions the frame too; using the inner
        // geometry would make a decorated window jump.
        m_grabOffset = mouse->globalPosition().toPoint() - m_window->frameGeometry().topLeft();
        return true;
    }
    case QEvent::MouseMove:
        if (!m_dragging)
            return false;
        m_window->move(static_cast<QMouseEvent*>(event)->globalPosition().toPoint() - m_grabOffset);
        return true;
    case QEvent::MouseButtonRelease:
        if (!m_dragging)
            return false;
        m_dragging = false;
        return true;
    default:
        return false;
    }
}
