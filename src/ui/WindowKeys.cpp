#include "ui/WindowKeys.h"

#include <QAbstractButton>
#include <QApplication>
#include <QKeyEvent>
#include <QWidget>

WindowKeys::WindowKeys(QWidget* window)
    : QObject(window)
    , m_window(window) {
    window->installEventFilter(this);
}

WindowKeys* WindowKeys::of(QWidget* window) {
    if (auto* keys = window->findChild<WindowKeys*>(QString(), Qt::FindDirectChildrenOnly))
        return keys;
    return new WindowKeys(window);
}

bool WindowKeys::eventFilter(QObject* watched, QEvent* event) {
    // Key presses a control ignored travel up to the window, and pass here on the way.
    if (watched != m_window || event->type() != QEvent::KeyPress)
        return false;
    auto* key = static_cast<QKeyEvent*>(event);
    const Qt::KeyboardModifiers modifiers = key->modifiers() & ~Qt::KeypadModifier;
    if (modifiers != Qt::NoModifier)
        return false;
    switch (key->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter: {
        // A focused push button is what Enter means; a switch or a list is not pressed by it.
        auto* focused = qobject_cast<QAbstractButton*>(QApplication::focusWidget());
        QAbstractButton* target = focused && focused->window() == m_window && !focused->isCheckable()
                                      ? focused
                                      : m_defaultButton.data();
        if (!target || !target->isEnabled() || !target->isVisible())
            return false;
        target->click();
        return true;
    }
    case Qt::Key_Escape:
        if (!m_escape)
            return false;
        m_escape();
        return true;
    default:
        return false;
    }
}
